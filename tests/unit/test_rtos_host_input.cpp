// Standard input that is all there from the start (a regular file, /dev/null)
// reaches the board at the first host polls in simulated time, its bytes and
// then its end, with no wait on a watcher thread: the same at every run on a
// loaded host. Each case runs in a child process of its own, since the host
// line starts once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "rtos/host.h"
#include "rtos/kernel.h"

namespace {

constexpr uint8_t EOF_BYTE = 4;

// [n] busy waits of 100 us, as the bytecode machine makes at its jumps: a
// host poll falls due once a simulated millisecond.
void passes(int n) {
    for (int i = 0; i < n; i++) {
        k_busy_wait(100);
    }
}

// In the child: standard input from [path], the line started, then the
// bytes the first polls bring checked. Returns the exit status: 0 when all
// held, else the number of the first check that failed.
int child(const char *path, const std::string &contents) {
    int fd = open(path, O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) {
        return 10;
    }
    rtos_kernel_reset_for_test();
    rtos_host_init(false);
    rtos_host_set_eof_byte(EOF_BYTE);
    passes(11);
    if (!contents.empty()) {
        if (rtos_host_rx_count() != contents.size()) {
            return 1;
        }
        for (char c : contents) {
            if (rtos_host_rx_get() != (uint8_t)c) {
                return 2;
            }
        }
        // The end is read at the next poll once the bytes are taken.
        passes(11);
    }
    // Its byte follows at the same poll.
    if (!rtos_host_input_ended()) {
        return 3;
    }
    if (rtos_host_rx_count() != 1 || rtos_host_rx_get() != EOF_BYTE) {
        return 4;
    }
    return 0;
}

TEST(HostInput, FileAndNullInputAtTheFirstPolls) {
    char file[] = "/tmp/kr-host-input-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    const std::string text = "print(1)\r";
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    struct Case {
        const char *path;
        std::string contents;
    };
    const Case cases[] = {{file, text}, {"/dev/null", ""}};
    for (const Case &c : cases) {
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(child(c.path, c.contents));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.path;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.path << ": check " << WEXITSTATUS(status) << " failed";
    }
    unlink(file);
}

}  // namespace
