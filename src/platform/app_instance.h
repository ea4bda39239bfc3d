#pragma once
// One running instance per user that later starts can reach. The running process owns a
// name on the session bus and answers org.freedesktop.Application there (Activate,
// ActivateAction, Open), which launchers and our own later starts call; it also listens on
// a local socket beside its lock file, for sessions without a bus. Both carry the same
// requests and need a QCoreApplication on the calling thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

struct InstanceRequest {
    enum class Kind { Activate, Action, Open };
    Kind kind = Kind::Activate;
    QString action;        // Kind::Action: the action's name
    QStringList arguments; // Open: local file paths; Action: its text parameters
    // The launcher's activation token or startup id (XDG_ACTIVATION_TOKEN,
    // DESKTOP_STARTUP_ID), so the instance may take the focus; empty when none.
    QByteArray activation_token;

    bool operator==(const InstanceRequest &) const = default;
};

struct InstanceAddress {
    QString bus_name;    // a well-known name on the session bus
    QString object_path; // where org.freedesktop.Application lives
    QString socket_path; // the local socket's file
};

// Serves requests for the running instance; `handler` runs on the thread that made the
// server, after the caller has had its answer.
class InstanceServer {
public:
    using Handler = std::function<void(const InstanceRequest &)>;
    InstanceServer(const InstanceAddress &address, Handler handler);
    ~InstanceServer();
    InstanceServer(const InstanceServer &) = delete;
    InstanceServer &operator=(const InstanceServer &) = delete;

    // Whether each way in is open; `error` of each says why not.
    bool on_bus() const;
    bool on_socket() const;
    QString bus_error() const;
    QString socket_error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hands `request` to the running instance: over the bus when its name's owner is the process
// `instance_pid` (another session's instance may own the name), else over the socket. False
// when neither answered within `timeout_ms`, with why in `error`.
bool send_to_instance(const InstanceAddress &address, const InstanceRequest &request,
                      int timeout_ms, qint64 instance_pid, QString *error = nullptr);

// The request's form on the socket, and back; nothing for bytes that are no request.
QByteArray encode_instance_request(const InstanceRequest &request);
std::optional<InstanceRequest> decode_instance_request(const QByteArray &bytes);

} // namespace corvane
