/*
 * Runs the platform open, reveal and open-folder calls on a background thread. All three go
 * through one helper that logs failures there and then posts the outcome back to the caller's
 * context.
 */
#include "core/open_async.h"

#include "core/config.h"
#include "core/worker.h"

namespace corvane {

namespace {

void run(OpenOutcome (*what)(const QString &), const QString &path, QObject *context,
         const QString &operation, std::function<void(const OpenOutcome &)> done)
{
    // The guard is passed to post_to so that done is not run after context has been destroyed
    // while the call was waiting on a share.
    QPointer<QObject> guard(context);
    run_in_background([=] {
        const OpenOutcome result = what(path);
        // The failure is logged on the background thread, whether or not a done callback was
        // given.
        if (!result.ok())
            log(operation + QStringLiteral(" error: ") + result.error);
        if (done)
            post_to(guard, [=] { done(result); });
    });
}

} // namespace

void open_async(const QString &path, QObject *context, const QString &operation,
                std::function<void(const OpenOutcome &)> done)
{
    run(&open_path, path, context, operation, std::move(done));
}

void reveal_async(const QString &path, QObject *context, const QString &operation,
                  std::function<void(const OpenOutcome &)> done)
{
    run(&reveal_path, path, context, operation, std::move(done));
}

void open_folder_async(const QString &folder, QObject *context, const QString &operation,
                       std::function<void(const OpenOutcome &)> done)
{
    run(&open_folder, folder, context, operation, std::move(done));
}

} // namespace corvane
