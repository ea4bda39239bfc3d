#pragma once
// What the user sees when an opening found no application for a document's type: the desktop's
// opener would fail without a word, so the program says what happened and offers to show the
// file in its folder instead.

#include "platform/opener.h"

#include <QString>

class QWidget;

namespace corvane {

// For an outcome of NoApplication: the box "No application is set up to open {name} ({type})."
// (or `text` when given), with "Show in folder", which reveals the file. Anything else is left
// to the caller. `operation` names the reveal in the log.
void offer_show_in_folder(QWidget *parent, const OpenOutcome &outcome, const QString &operation,
                          const QString &text = {});

} // namespace corvane
