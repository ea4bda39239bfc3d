/*
 * Drives the eye-rest cycle with two single-shot timers. The work timer fires start_break, which
 * shows the overlay and calls tick. Each tick draws a frame computed from a monotonic clock and
 * rearms the tick timer until the frame is done; end_break then closes the overlay and, while
 * running_, schedule restarts the work timer. var_ mirrors the flag shown and running_ whether the
 * cycle is on, and reconcile aligns both with the shared flag.
 */
#include "panel/eye_rest.h"

#include "core/config.h"
#include "core/locations.h"
#include "panel/eye_flag.h"

#include <cmath>
#include <exception>

namespace corvane {

namespace {

// Unset, unparseable, zero or negative values give fallback; e.g. "2.5" with scale 1000 gives
// 2500.
int positive_env(const char *name, double scale, int fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? int(std::lround(value * scale)) : fallback;
}

QString error_text(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

EyeTimings eye_timings_from_environment()
{
    EyeTimings t;
    t.work_ms = positive_env("CORVANE_EYE_WORK_MS", 1, EYE_WORK_MS);
    t.break_ms = positive_env("CORVANE_EYE_BREAK_SECS", 1000, EYE_BREAK_SECS * 1000);
    return t;
}

EyeFrame eye_frame(qint64 elapsed_ms, int break_ms)
{
    EyeFrame f;
    elapsed_ms = std::max<qint64>(0, elapsed_ms);
    const double frac = std::min(double(elapsed_ms) / std::max(1, break_ms), 1.0);
    // A full 360 degrees would draw nothing at all.
    f.arc_degrees = -359.999 * frac;
    // Seconds round up: a 20000 ms break shows 20 at the start and 19 at 1500 ms elapsed; flash_on
    // alternates every 500 ms.
    const int seconds = (break_ms + 999) / 1000;
    f.done = frac >= 1.0;
    f.number = f.done ? 0 : std::max(0, seconds - int(elapsed_ms / 1000));
    f.flash_on = (elapsed_ms / 500) % 2 == 0;
    return f;
}

int eye_font_size(int panel_height)
{
    // Panels under 300 px count as 300; e.g. height 500 leaves 326 px, and floor(326 / 15.75)
    // gives 20 points, always kept between 16 and 120.
    const int ph = std::max(panel_height, 300);
    const int avail = std::max(ph - 174, 120);
    return std::max(16, std::min(120, int(std::floor(avail / (9 * 1.75)))));
}

EyeRest::EyeRest(EyeBreakView &view, EyeTimings timings, QObject *parent)
    : QObject(parent), view_(view), timings_(timings)
{
    work_timer_.setSingleShot(true);
    work_timer_.setInterval(timings_.work_ms);
    connect(&work_timer_, &QTimer::timeout, this, [this] { start_break(); });
    tick_timer_.setSingleShot(true);
    tick_timer_.setInterval(timings_.tick_ms);
    connect(&tick_timer_, &QTimer::timeout, this, [this] { tick(); });
}

// listener_ is still 0 if start never ran, and no registration gets key 0, so this removes nothing
// then.
EyeRest::~EyeRest() { remove_eye_saver_listener(listener_); }

void EyeRest::start()
{
    // The flag is applied before subscribing, and the final reconcile catches a change made
    // between that read and the registration.
    var_ = get_eye_saver();
    view_.show_flag(var_);
    apply(var_);
    // The tray flips the flag on its own thread of control: take the change to this
    // object's thread. Nothing polls, so an idle panel never wakes for it.
    listener_ = add_eye_saver_listener([this] {
        QMetaObject::invokeMethod(
            this, [this] { reconcile(); }, Qt::QueuedConnection);
    });
    reconcile();
}

void EyeRest::toggle(bool on)
{
    // The view and running state are updated directly, so the queued reconcile that set_eye_saver
    // triggers finds nothing left to change.
    var_ = on;
    view_.show_flag(on); // the check box and the menu entry are one switch
    set_eye_saver(on);
    apply(on);
}

void EyeRest::apply(bool on)
{
    // Acts only on a real change, so a repeated value neither restarts the work period nor closes
    // a break; turning off closes any open break without rescheduling.
    if (on && !running_) {
        running_ = true;
        schedule();
    } else if (!on && running_) {
        running_ = false;
        work_timer_.stop();
        end_break(true);
    }
}

void EyeRest::schedule()
{
    if (!running_)
        return;
    work_timer_.start(); // replaces a pending period: never two at once
    const int ms = timings_.work_ms;
    // E.g. 1200000 ms logs "20 min", 90000 ms logs "90 s".
    const QString when = ms % 60000 == 0 ? QStringLiteral("%1 min").arg(ms / 60000)
                                         : QStringLiteral("%1 s").arg(ms / 1000.0);
    log(QStringLiteral("eye: next break scheduled in ") + when);
}

void EyeRest::start_break()
{
    try {
        do_start_break(false);
    } catch (...) {
        abandon_break(QStringLiteral("_start_eye_break"), std::current_exception());
        // One failed break must not end the cycle.
        if (running_)
            schedule();
    }
}

void EyeRest::break_now()
{
    try {
        do_start_break(true);
    } catch (...) {
        abandon_break(QStringLiteral("_eye_break_now"), std::current_exception());
    }
}

void EyeRest::abandon_break(const QString &operation, std::exception_ptr error)
{
    log(operation + QStringLiteral(" error: ") + error_text(error));
    tick_timer_.stop();
    view_.close_break(); // whatever part of the overlay was made
}

void EyeRest::do_start_break(bool manual)
{
    // A scheduled break is dropped if the cycle was turned off meanwhile; a manual one always goes
    // ahead.
    if (!manual && !running_)
        return;
    if (view_.break_shown()) {
        log(QStringLiteral("eye: stale overlay at break start — recovering"));
        tick_timer_.stop();
        view_.close_break();
    }
    log(QStringLiteral("eye: break fired"));
    view_.show_break();
    try {
        view_.raise_to_front();
    } catch (...) {
        log(QStringLiteral("eye raise-to-front error: ") + error_text(std::current_exception()));
    }
    // The clock restarts for each break, and the direct tick draws the first frame without waiting
    // tick_ms.
    break_clock_.start();
    tick();
}

void EyeRest::tick()
{
    if (!view_.break_shown())
        return;
    const EyeFrame frame = eye_frame(break_clock_.elapsed(), timings_.break_ms);
    try {
        view_.show_frame(frame);
    } catch (...) {
        // A frame that could not be drawn is skipped; the countdown goes on.
    }
    if (frame.done)
        end_break(false);
    else
        tick_timer_.start();
}

// skip_reschedule is true only when apply turns the cycle off; restore_on_top runs only if an
// overlay was actually open.
void EyeRest::end_break(bool skip_reschedule)
{
    tick_timer_.stop();
    const bool was_shown = view_.break_shown();
    view_.close_break();
    if (was_shown)
        view_.restore_on_top();
    if (!skip_reschedule && running_)
        schedule();
}

void EyeRest::reconcile()
{
    // Comparing before acting makes a duplicate or late notification change nothing.
    try {
        const bool on = get_eye_saver();
        if (var_ != on) {
            var_ = on;
            view_.show_flag(on);
        }
        if (on != running_)
            apply(on);
    } catch (...) {
        log(QStringLiteral("eye_reconcile error: ") + error_text(std::current_exception()));
    }
}

} // namespace corvane
