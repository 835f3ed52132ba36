// The control socket (--control=PATH): one test client on a Unix-domain
// socket, one JSON request per line and one JSON reply per line, served on
// the board's thread at the kernel's host polls. Requests touch only the
// simulated hardware (nets, parts, the GPIO controllers' test interface and
// the trace). With a control socket the board starts only on the client's
// "start".
#pragma once

// Longest request line taken; a longer one is answered with an error.
constexpr unsigned RTOS_CONTROL_MAX_LINE = 64 * 1024;

// Listens on [path] (a stale socket there is replaced; any other file is
// left alone and refused). 0, or prints "Error: ..." and returns 2.
int rtos_control_open(const char *path);
// Serves requests until the client sends "start"; returns at once without
// a control socket. On the main thread, before the board boots.
void rtos_control_gate();
