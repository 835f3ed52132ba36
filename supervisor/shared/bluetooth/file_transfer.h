// The Bluetooth LE file-transfer service and its command engine: commands
// from the transfer characteristic carried out on the drives, replies as
// notifications, auto-reload held off while a command is under way and
// triggered after one that changed the drive.
#pragma once

// Builds the service (version and transfer characteristics and the packet
// buffer) once, after the adapter is enabled and before the serial service.
void supervisor_start_bluetooth_file_transfer();
// Carries out every waiting packet; a nested call (from a wait inside a
// command) does nothing.
void supervisor_bluetooth_file_transfer_background();
// The link is gone: ends a read or write in progress (the bytes written
// stay), drops what is left of its packets and expects a new command.
void supervisor_bluetooth_file_transfer_disconnected();

struct bleio_packet_buffer_obj_t;
// The packet buffer the engine takes its commands from (the fuzz target feeds it).
bleio_packet_buffer_obj_t *supervisor_bluetooth_file_transfer_packet_buffer();
