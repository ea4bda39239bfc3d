/*
 * Implements the single-instance channels on Linux with Qt D-Bus and a local socket.
 * InstanceServer's constructor exports ApplicationObject, queues for the bus name, then listens on
 * the socket path. Both routes turn an incoming call into an InstanceRequest, answer the caller
 * first and queue the handler on the application's event loop. send_to_instance tries the bus,
 * then the socket, and joins both reasons when neither works. On the socket a request is a 32-bit
 * length followed by encode_instance_request's bytes, answered by one acknowledgement byte.
 */
#include "platform/app_instance.h"

#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>
#include <sys/stat.h>

namespace corvane {

namespace {

const QString APPLICATION_INTERFACE = QStringLiteral("org.freedesktop.Application");
// Leads every encoded request; decode rejects bytes without it, so foreign data is dropped before
// any parsing.
constexpr char SOCKET_MAGIC[] = "CVR1";
// The single byte the server writes back once a request decodes; the client treats any other byte
// as a refusal.
constexpr char SOCKET_ACK = 'A';
// A request is a few paths; anything larger is not one of ours.
constexpr qint32 MAX_REQUEST_BYTES = 1 << 20;

// Tries activation-token first, then desktop-startup-id. A byte-array value is returned as it is,
// even when empty, while a string is used only when non-empty. When neither key gives one, the
// result is empty bytes.
QByteArray token_from(const QVariantMap &platform_data)
{
    for (const char *key : {"activation-token", "desktop-startup-id"}) {
        const QVariant v = platform_data.value(QString::fromLatin1(key));
        if (v.typeId() == QMetaType::QByteArray)
            return v.toByteArray();
        if (v.canConvert<QString>() && !v.toString().isEmpty())
            return v.toString().toUtf8();
    }
    return {};
}

// Puts one token under both keys, which token_from reads in turn; with no token the map is empty.
QVariantMap platform_data_of(const InstanceRequest &request)
{
    QVariantMap data;
    if (!request.activation_token.isEmpty()) {
        data.insert(QStringLiteral("activation-token"),
                    QString::fromUtf8(request.activation_token));
        data.insert(QStringLiteral("desktop-startup-id"),
                    QString::fromUtf8(request.activation_token));
    }
    return data;
}

QString local_path_of(const QString &uri)
{
    const QUrl url(uri);
    if (url.isLocalFile())
        return url.toLocalFile();
    return uri.startsWith(QLatin1Char('/')) ? uri : QString();
}

// An a{sv} read off the bus arrives as an unparsed QDBusArgument and needs qdbus_cast; other
// variants convert with toMap.
QVariantMap map_argument(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v);
    return v.toMap();
}

// Answers org.freedesktop.Application at one object path without a generated adaptor. introspect
// publishes the three methods, and handleMessage parses each call by member name and argument
// count.
class ApplicationObject : public QDBusVirtualObject {
public:
    explicit ApplicationObject(InstanceServer::Handler handler) : handler_(std::move(handler)) {}

    QString introspect(const QString &) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Application\">"
            "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" "
            "direction=\"in\"/></method>"
            "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
            "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" "
            "direction=\"in\"/><arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves the message unhandled here; only method calls on this interface,
        // or naming no interface, are taken.
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (!message.interface().isEmpty() && message.interface() != APPLICATION_INTERFACE)
            return false;
        const QList<QVariant> args = message.arguments();
        InstanceRequest request;
        const QString member = message.member();
        bool ok = false;
        // Each member is accepted only with its exact argument count. Open keeps only local paths,
        // and ActivateAction keeps parameters that convert to strings, so av ["x", 3] gives
        // arguments ["x", "3"].
        if (member == QLatin1String("Activate") && args.size() == 1) {
            request.kind = InstanceRequest::Kind::Activate;
            request.activation_token = token_from(map_argument(args.at(0)));
            ok = true;
        } else if (member == QLatin1String("Open") && args.size() == 2) {
            request.kind = InstanceRequest::Kind::Open;
            for (const QString &uri : args.at(0).toStringList())
                if (const QString path = local_path_of(uri); !path.isEmpty())
                    request.arguments << path;
            request.activation_token = token_from(map_argument(args.at(1)));
            ok = true;
        } else if (member == QLatin1String("ActivateAction") && args.size() == 3) {
            request.kind = InstanceRequest::Kind::Action;
            request.action = args.at(0).toString();
            const QVariantList params = args.at(1).canConvert<QDBusArgument>()
                                            ? qdbus_cast<QVariantList>(args.at(1))
                                            : args.at(1).toList();
            for (const QVariant &p : params) {
                const QVariant inner =
                    p.canConvert<QDBusVariant>() ? p.value<QDBusVariant>().variant() : p;
                if (inner.canConvert<QString>())
                    request.arguments << inner.toString();
            }
            request.activation_token = token_from(map_argument(args.at(2)));
            // An empty action name counts as bad arguments, the same rule decode_instance_request
            // applies on the socket.
            ok = !request.action.isEmpty();
        }
        if (!ok) {
            // A malformed call gets an InvalidArgs error reply and still returns true, so it is
            // consumed here.
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                QStringLiteral("unexpected arguments for %1").arg(member)));
            return true;
        }
        connection.send(message.createReply());
        // After the answer: the caller must not wait for a window to be built.
        InstanceServer::Handler handler = handler_;
        // The queued lambda runs once control returns to the event loop of the application
        // object's thread. It holds copies of the handler and request, so it does not depend on
        // this object.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handler, request] { handler(request); },
            Qt::QueuedConnection);
        return true;
    }

private:
    InstanceServer::Handler handler_;
};

// Refuses before calling when the bus is down, the name has no owner, or the owner's pid differs
// from instance_pid. Each kind maps to its method, with the token in the trailing platform_data
// map.
bool send_on_bus(const InstanceAddress &address, const InstanceRequest &request, int timeout_ms,
                 qint64 instance_pid, QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = QStringLiteral("no session bus");
        return false;
    }
    QDBusConnectionInterface *iface = bus.interface();
    if (!iface || !iface->isServiceRegistered(address.bus_name)) {
        *error = QStringLiteral("%1 has no owner on the session bus").arg(address.bus_name);
        return false;
    }
    if (const QDBusReply<uint> owner = iface->servicePid(address.bus_name);
        !owner.isValid() || qint64(owner.value()) != instance_pid) {
        *error = QStringLiteral("%1 belongs to another process").arg(address.bus_name);
        return false;
    }
    QDBusMessage call;
    const QVariantMap data = platform_data_of(request);
    switch (request.kind) {
    case InstanceRequest::Kind::Activate:
        call = QDBusMessage::createMethodCall(address.bus_name, address.object_path,
                                              APPLICATION_INTERFACE, QStringLiteral("Activate"));
        call << data;
        break;
    case InstanceRequest::Kind::Open: {
        QStringList uris;
        for (const QString &path : request.arguments)
            uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        call = QDBusMessage::createMethodCall(address.bus_name, address.object_path,
                                              APPLICATION_INTERFACE, QStringLiteral("Open"));
        call << uris << data;
        break;
    }
    case InstanceRequest::Kind::Action: {
        call =
            QDBusMessage::createMethodCall(address.bus_name, address.object_path,
                                           APPLICATION_INTERFACE, QStringLiteral("ActivateAction"));
        // The parameter's type is av: an array declared as QDBusVariant with each string wrapped,
        // which handleMessage unwraps again.
        QDBusArgument params;
        params.beginArray(QMetaType::fromType<QDBusVariant>());
        for (const QString &a : request.arguments)
            params << QDBusVariant(a);
        params.endArray();
        call << request.action << QVariant::fromValue(params) << data;
        break;
    }
    }
    // Blocks until a reply or the timeout. An error reply's message, or its name when the message
    // is empty, becomes the reason.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return false;
}

// One deadline spans connecting, writing and waiting for the acknowledgement. The whole exchange
// is therefore bounded by timeout_ms rather than each step getting that much.
bool send_on_socket(const InstanceAddress &address, const InstanceRequest &request, int timeout_ms,
                    QString *error)
{
    if (address.socket_path.isEmpty() || !QFile::exists(address.socket_path)) {
        *error = QStringLiteral("no instance socket");
        return false;
    }
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(address.socket_path);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        *error = socket.errorString();
        return false;
    }
    const QByteArray body = encode_instance_request(request);
    QByteArray framed;
    QDataStream out(&framed, QIODevice::WriteOnly);
    // The length prefix counts only the body; the server reads these four bytes, then waits for
    // that many more.
    out << qint32(body.size());
    framed += body;
    socket.write(framed);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            *error = socket.errorString();
            return false;
        }
    // Waits for the single acknowledgement byte; a timeout or a dropped connection before it
    // arrives counts as no answer.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) {
            *error = QStringLiteral("the instance did not answer: ") + socket.errorString();
            return false;
        }
    char ack = 0;
    socket.getChar(&ack);
    if (ack != SOCKET_ACK) {
        *error = QStringLiteral("the instance refused the request");
        return false;
    }
    return true;
}

} // namespace

// Writes the magic raw, then the kind as one byte, the action, the arguments and the token. The
// stream version is fixed so both ends serialise strings and lists alike.
QByteArray encode_instance_request(const InstanceRequest &request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out.writeRawData(SOCKET_MAGIC, 4);
    out << quint8(request.kind) << request.action << request.arguments << request.activation_token;
    return bytes;
}

std::optional<InstanceRequest> decode_instance_request(const QByteArray &bytes)
{
    // Bytes shorter than four or with another prefix are not a request.
    if (!bytes.startsWith(SOCKET_MAGIC))
        return std::nullopt;
    QDataStream in(bytes.mid(4));
    in.setVersion(QDataStream::Qt_6_0);
    quint8 kind = 0;
    InstanceRequest request;
    in >> kind >> request.action >> request.arguments >> request.activation_token;
    // Rejects a failed read, a kind above Open (the last enumerator, 2) and leftover bytes, so
    // only an exact encoding is accepted.
    if (in.status() != QDataStream::Ok || kind > quint8(InstanceRequest::Kind::Open) || !in.atEnd())
        return std::nullopt;
    request.kind = InstanceRequest::Kind(kind);
    if (request.kind == InstanceRequest::Kind::Action && request.action.isEmpty())
        return std::nullopt;
    return request;
}

struct InstanceServer::Impl {
    InstanceAddress address;
    Handler handler;
    bool on_bus = false;
    QString bus_error;
    std::unique_ptr<ApplicationObject> object;
    std::unique_ptr<QLocalServer> server;
    QString socket_error;
    // The socket file this server made, to tell it from a successor's at the same path.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;

    // Compares the path's current device and inode with those recorded after listen. A missing
    // file, or one a later instance recreated at the path, gives false.
    bool socket_file_is_ours() const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(address.socket_path).constData(), &st) == 0 &&
               st.st_dev == socket_dev && st.st_ino == socket_ino;
    }

    void accept(QLocalSocket *socket)
    {
        // Each connection gets its own buffer, kept alive by the readyRead lambda, because a
        // framed request may arrive over several reads.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() < 4)
                return;
            QDataStream head(*buffer);
            qint32 size = 0;
            head >> size;
            // A negative length, or one over 1 MiB, cannot be a request, so the connection is
            // dropped before buffering more.
            if (size < 0 || size > MAX_REQUEST_BYTES) {
                socket->abort();
                return;
            }
            // A 40-byte body needs 44 buffered bytes, prefix included; fewer returns and waits for
            // the next readyRead.
            if (buffer->size() < 4 + size)
                return;
            const std::optional<InstanceRequest> request =
                decode_instance_request(buffer->mid(4, size));
            buffer->clear();
            if (!request) {
                diagnostic(QStringLiteral("instance socket error: a request that is not ours"));
                socket->abort();
                return;
            }
            // The acknowledgement is flushed and the connection closed before the handler is
            // queued, the same answer-first order as the bus route.
            socket->putChar(SOCKET_ACK);
            socket->flush();
            socket->disconnectFromServer();
            Handler h = handler;
            const InstanceRequest r = *request;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h, r] { h(r); }, Qt::QueuedConnection);
        });
    }
};

// Sets up each route independently: a failure on the bus leaves the socket route to be tried, and
// the reverse. Each failure is recorded in its own error string.
InstanceServer::InstanceServer(const InstanceAddress &address, Handler handler)
    : impl_(std::make_unique<Impl>())
{
    impl_->address = address;
    impl_->handler = std::move(handler);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        impl_->bus_error = QStringLiteral("no session bus");
    } else {
        impl_->object = std::make_unique<ApplicationObject>(impl_->handler);
        if (!bus.registerVirtualObject(address.object_path, impl_->object.get(),
                                       QDBusConnection::SingleNode)) {
            impl_->bus_error = QStringLiteral("cannot export %1").arg(address.object_path);
        } else {
            // In line behind an owner that is still ending (a restart's predecessor), whose
            // name passes to us when it goes.
            const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
                bus.interface()->registerService(address.bus_name,
                                                 QDBusConnectionInterface::QueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
            // A queued reply counts as success too, so on_bus can be true while a predecessor
            // still holds the name.
            if (!reply.isValid() ||
                reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
                impl_->bus_error =
                    QStringLiteral("%1: %2").arg(address.bus_name, reply.error().message());
                // Without the name the exported object is withdrawn, so a failed bus route leaves
                // nothing registered.
                bus.unregisterObject(address.object_path);
            } else {
                impl_->on_bus = true;
            }
        }
    }

    if (!address.socket_path.isEmpty()) {
        impl_->server = std::make_unique<QLocalServer>();
        // UserAccessOption limits connections to the user who created the socket.
        impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
        // The caller owns the lock: a socket file left by a process that died is stale.
        QLocalServer::removeServer(address.socket_path);
        // Device and inode are read right after listen creates the file, for socket_file_is_ours
        // at destruction.
        if (impl_->server->listen(address.socket_path)) {
            struct stat st {};
            if (::stat(QFile::encodeName(address.socket_path).constData(), &st) == 0) {
                impl_->socket_dev = st.st_dev;
                impl_->socket_ino = st.st_ino;
            }
            QLocalServer *server = impl_->server.get();
            Impl *impl = impl_.get();
            // Drains every pending connection on each signal, since several may queue before the
            // slot runs.
            QObject::connect(server, &QLocalServer::newConnection, server, [server, impl] {
                while (QLocalSocket *socket = server->nextPendingConnection())
                    impl->accept(socket);
            });
        } else {
            // Dropping the server makes on_socket report false, with socket_error saying why.
            impl_->socket_error = impl_->server->errorString();
            impl_->server.reset();
        }
    }
}

InstanceServer::~InstanceServer()
{
    // Gives up the bus name and object only when both were registered; a failed bus route has
    // nothing left to remove.
    if (impl_->on_bus) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(impl_->address.bus_name);
        bus.unregisterObject(impl_->address.object_path);
    }
    if (impl_->server) {
        // Closing removes the file at the path: after a restart that is the successor's.
        // The process is ending then, which closes our listening socket anyway.
        if (impl_->socket_file_is_ours())
            impl_->server->close();
        else
            (void)impl_->server.release();
    }
}

bool InstanceServer::on_bus() const { return impl_->on_bus; }
// The socket route counts as open exactly when the server survived listen.
bool InstanceServer::on_socket() const { return impl_->server != nullptr; }
QString InstanceServer::bus_error() const { return impl_->bus_error; }
QString InstanceServer::socket_error() const { return impl_->socket_error; }

// The socket is tried only after the bus fails, and each attempt has its own timeout_ms, so a
// failing call can take up to twice that.
bool send_to_instance(const InstanceAddress &address, const InstanceRequest &request,
                      int timeout_ms, qint64 instance_pid, QString *error)
{
    QString bus_why;
    QString socket_why;
    if (send_on_bus(address, request, timeout_ms, instance_pid, &bus_why))
        return true;
    if (send_on_socket(address, request, timeout_ms, &socket_why))
        return true;
    // Both reasons are joined, e.g. "no session bus; no instance socket".
    if (error)
        *error = bus_why + QStringLiteral("; ") + socket_why;
    return false;
}

} // namespace corvane
