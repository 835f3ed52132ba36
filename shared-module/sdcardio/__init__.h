// Hooks for a card the board itself carries: drive creation calls
// sdcardio_init, every absolute-path lookup calls automount_sd_card. This
// board has no such card: both do nothing.
#pragma once

void sdcardio_init();
void automount_sd_card();
