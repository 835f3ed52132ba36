// The board-attached card's hooks: nothing to set up or mount here.
#include "shared-module/sdcardio/__init__.h"

void sdcardio_init() {}

void automount_sd_card() {}
