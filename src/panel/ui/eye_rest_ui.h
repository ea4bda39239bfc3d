#pragma once
// Eye rest in the panel: the break overlay, raising the panel for a break, and the check box.

class QCheckBox;

namespace corvane {

class EyeRest;
class FloatingPanel;

// The tools strip's socket: starts the panel's cycle, bound to its check box.
void start_eye_rest(FloatingPanel &panel, QCheckBox *eye_box);
// The panel's cycle, for the panel menu; null before start_eye_rest.
EyeRest *panel_eye_rest(FloatingPanel &panel);

} // namespace corvane
