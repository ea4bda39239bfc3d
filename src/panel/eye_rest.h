#pragma once
// The eye-rest cycle of one panel (20-20-20): a work period, then a break shown over the
// panel with a flashing "LOOK AWAY" and a countdown ring, ended by time or a click. The
// cycle follows the process-wide flag (panel/eye_flag.h), which the tray also flips; a
// change reaches the panel at once. What the break looks like is the view's business.

#include "core/locations.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>

namespace corvane {

struct EyeTimings {
    int work_ms = EYE_WORK_MS;
    int break_ms = EYE_BREAK_SECS * 1000;
    int tick_ms = 50;
};
// The standard timings; CORVANE_EYE_WORK_MS and CORVANE_EYE_BREAK_SECS in the environment
// shorten them for trying the cycle out.
EyeTimings eye_timings_from_environment();

// "LOOK", a blank line, "AWAY": one letter a line.
inline const QString EYE_MESSAGE = QStringLiteral("L\nO\nO\nK\n \nA\nW\nA\nY");
inline const QString EYE_HINT = QStringLiteral("click to skip");

// What a break shows `elapsed_ms` after it began.
struct EyeFrame {
    double arc_degrees = 0; // the ring's arc, clockwise (negative) from twelve o'clock
    int number = 0;         // whole seconds left, shown in the ring
    bool flash_on = true;   // white background and black text, else the reverse
    bool done = false;
};
EyeFrame eye_frame(qint64 elapsed_ms, int break_ms);

// The message's point size for a panel of that height: nine lines in the room above the
// hint and the ring.
int eye_font_size(int panel_height);

class EyeBreakView {
public:
    virtual ~EyeBreakView() = default;
    // A fresh overlay over the whole panel; throws when it cannot be made.
    virtual void show_break() = 0;
    virtual void show_frame(const EyeFrame &frame) = 0;
    virtual void close_break() = 0;
    virtual bool break_shown() const = 0;
    // Brings the panel in front of other windows without taking the keyboard focus; throws
    // when that fails (the break still shows).
    virtual void raise_to_front() = 0;
    // Gives the panel back the on-top state the user chose.
    virtual void restore_on_top() = 0;
    // The check box and the menu's check entry.
    virtual void show_flag(bool on) = 0;
};

class EyeRest : public QObject {
public:
    explicit EyeRest(EyeBreakView &view, EyeTimings timings = eye_timings_from_environment(),
                     QObject *parent = nullptr);
    ~EyeRest() override;

    // The panel opened: show the flag, start the cycle when it is on, follow the tray.
    void start();
    // The check box or the menu entry now says `on`.
    void toggle(bool on);
    // "Look away now": one break, whether the cycle runs or not.
    void break_now();
    // A click on the break.
    void skip_break()
    {
        if (view_.break_shown())
            end_break(false);
    }

    bool flag_shown() const { return var_; }
    bool running() const { return running_; }
    bool work_pending() const { return work_timer_.isActive(); }
    int work_remaining_ms() const { return work_timer_.remainingTime(); }
    bool break_showing() const { return view_.break_shown(); }
    const EyeTimings &timings() const { return timings_; }

private:
    void apply(bool on);
    void schedule();
    void start_break();
    void do_start_break(bool manual);
    void abandon_break(const QString &operation, std::exception_ptr error);
    void tick();
    void end_break(bool skip_reschedule);
    void reconcile();

    EyeBreakView &view_;
    EyeTimings timings_;
    bool var_ = false;
    bool running_ = false;
    QTimer work_timer_;
    QTimer tick_timer_;
    int listener_ = 0;
    // Monotonic: a clock step or a resume from suspend neither stretches nor cuts a break.
    QElapsedTimer break_clock_;
};

} // namespace corvane
