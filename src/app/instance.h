#pragma once
// The tray process as the one instance later starts reach: what a second start hands over,
// and what the running process does with it.

#include "core/lifecycle.h"

namespace corvane {

enum class Handover {
    Done,       // the running tray process has the request; this process ends
    NoInstance, // none runs (any more): this process may become it
    Failed,     // one runs but did not answer
};

// Hands the request of `cmd` to the tray process the lock names. Waits a few seconds for
// one that is still starting. Makes a QCoreApplication for the call.
Handover hand_to_running_instance(const Command &cmd, int argc, char **argv);

// Tells, in a message box, that Corvane is already running and how to open it.
void tell_already_running(int argc, char **argv);

// Opens the ways in (session bus, local socket) for this tray process; closes them when the
// returned object goes. Logs each that cannot be opened.
std::unique_ptr<InstanceServer> serve_instance_requests();

// Performs a request: Activate brings up the panel, an action opens its window (a tool in a
// process of its own, as from the tray menu), Open imports pin sets and offers e-mail files
// to Save Attachments.
void perform_instance_request(const InstanceRequest &request);

} // namespace corvane
