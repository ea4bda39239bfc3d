#include "drop/inbox_watch.h"

namespace corvane {

DropObserver *_reconcile_drop_observer(DropObserver *current) { return current; }

} // namespace corvane
