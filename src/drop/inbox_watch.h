#pragma once
// The watch on this user's Drop inbox, kept in line with the configuration by the
// watcher's 30-second beat.

namespace corvane {

class DropObserver;

// Gives the observer to keep: the same one, a new one, or none. Never fails towards the
// watcher. The Drop inbox watch is not part of this build yet, so there is never one to
// start and the current observer is kept.
DropObserver *_reconcile_drop_observer(DropObserver *current);

} // namespace corvane
