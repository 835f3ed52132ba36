// Workflow file operations on the drive: move, make a directory, delete a
// file or a whole tree, and the failures for a path no mount holds.
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "supervisor/shared/workflow.h"

namespace {

using Workflow = drive::Env;

// The steps run in order on one drive. The move creates /b.txt, which mkdir must then refuse as an
// existing name, and the last deletions take it as a plain file.
TEST_F(Workflow, MoveMkdirDelete) {
    write_file("/a.txt", "a");
    EXPECT_EQ(supervisor_workflow_move("/a.txt", "/b.txt"), FR_OK);
    EXPECT_FALSE(exists("/a.txt"));
    EXPECT_TRUE(exists("/b.txt"));
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/b.txt"), FR_EXIST);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/tree"), FR_OK);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/tree/sub"), FR_OK);
    EXPECT_EQ(supervisor_workflow_mkdir(0, "/tree/sub/deeper"), FR_OK);
    write_file("/tree/one.txt", "1");
    write_file("/tree/sub/two.txt", "2");
    write_file("/tree/sub/deeper/three.txt", "3");
    // Emptying /tree/sub removes its file and the nested directory but keeps /tree/sub itself, so
    // the later recursive delete of /tree still has a subdirectory to descend into.
    EXPECT_EQ(supervisor_workflow_delete_directory_contents(filesystem_ferrolode(), "/tree/sub"), FR_OK);
    EXPECT_FALSE(exists("/tree/sub/two.txt"));
    EXPECT_FALSE(exists("/tree/sub/deeper"));
    EXPECT_TRUE(exists("/tree/sub"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/tree"), FR_OK);
    EXPECT_FALSE(exists("/tree"));
    EXPECT_EQ(supervisor_workflow_delete_recursive("/b.txt"), FR_OK);
    EXPECT_FALSE(exists("/b.txt"));
    // The parent of /nothing is the root, which exists, so the name is what is missing; /missing/x
    // fails earlier, on its parent.
    EXPECT_EQ(supervisor_workflow_delete_recursive("/nothing"), FR_NO_FILE);
    EXPECT_EQ(supervisor_workflow_delete_recursive("/missing/x"), FR_NO_PATH);
}

}  // namespace
