// The status bar: one title line (workflow state, what runs, the release)
// sent to the console as an operating-system-command escape. Redraws asked
// for while suspended (boot.py's capture, the raw REPL) wait for the resume.
#pragma once

// Once at start-up: console and display output on, not yet drawn.
void supervisor_status_bar_init();
// Queues a background redraw; [force_dirty] redraws even when nothing changed.
void supervisor_status_bar_request_update(bool force_dirty);
// Redraws now; while suspended only queues a forced redraw.
void supervisor_status_bar_update();
// Sends the empty title, unless suspended.
void supervisor_status_bar_clear();
void supervisor_status_bar_suspend();
// Ends the suspension and queues a redraw that happens only if one was asked for.
void supervisor_status_bar_resume();
