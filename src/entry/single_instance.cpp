/*
 * Both ends of a hand-off over a Unix stream socket, where closing the sending half marks the end
 * of a message. handOff encodes the files, connects, writes until the deadline, shuts down its
 * writing half and waits for the answering byte. On the other end Listener::listen binds the
 * socket, and Qt notifiers drive acceptAll for new clients and readFrom for their bytes. readFrom
 * gathers a message until end of stream, answers, forgets the connection and only then passes the
 * decoded files to the callback. Both ends check the socket's folder before they touch the socket.
 */
#include "entry/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "foundation/fd.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"

namespace corvel::SingleInstance {

namespace fs = std::filesystem;

namespace {

std::optional<sockaddr_un> addressOf(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socket.native();
    // The comparison is >= because the copy below includes the closing NUL: with the 108 bytes
    // Linux gives sun_path, a path of 107 bytes still fits and one of 108 does not.
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The socket's folder, made private to this user. Anything else found there (a link, another
// owner's folder) is not trusted with the paths, in either direction.
bool privateFolder(const fs::path& folder) {
    // Creates the last folder only, so its parent must exist already. An existing entry is no
    // failure here; the next check decides whether it is usable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails S_ISDIR.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

// A blocking socket, for the listener's setup and the probe in listen. handOff makes its own
// non-blocking one.
Fd unixSocket() { return Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// 0 when an instance answered, else the connect's errno.
int connectTo(const Fd& fd, const sockaddr_un& address) {
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The running instance's answer to a whole message: it has the files.
constexpr char taken = '\x06';

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on the non-blocking `fd` until `deadline`; false when it passed first.
bool waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired. Computed anew on
        // each pass, so that signals interrupting poll cannot stretch the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Also true when poll reports an error or a hang-up: the caller's next send or recv then
        // finds out what happened.
        return ready > 0;
    }
}

// An empty message succeeds without sending a byte. The deadline is looked at only when the
// socket's buffer is full.
bool writeAll(int fd, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE and by default
        // end this process; with it the send fails.
        const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

bool answered(int fd, Deadline deadline) {
    for (;;) {
        char answer = 0;
        const ssize_t got = ::recv(fd, &answer, 1, 0);
        if (got == 1) return answer == taken;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline)) return false;
            continue;
        }
        // End of stream without a byte lands here too, which is how the listener's silent drop of
        // a message becomes a refusal.
        return false;
    }
}

}  // namespace

std::optional<fs::path> socketPath() {
    const auto runtime = ProcessEnv::get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || !fs::path(*runtime).is_absolute()) return std::nullopt;
    fs::path socket = fs::path(*runtime) / Paths::folderName() / "instance";
    if (!addressOf(socket)) return std::nullopt;
    return socket;
}

// "/a" and "/b" become six bytes, as each NUL counts towards the bound. An empty list gives an
// empty message, which is a value and not a failure.
std::optional<std::string> encode(const Files& files) {
    std::string message;
    for (const fs::path& file : files) {
        const std::string& text = file.native();
        // Files left out would be lost: the running instance would say it has them all.
        if (message.size() + text.size() + 1 > maxMessage) return std::nullopt;
        message += text;
        message += '\0';
    }
    return message;
}

Files decode(std::string_view message) {
    Files files;
    while (!message.empty()) {
        const size_t end = message.find('\0');
        const std::string_view path = message.substr(0, end);
        if (!path.empty()) files.emplace_back(std::string(path));
        // A last path without its NUL has been taken by now. Stopping here matters: npos + 1 wraps
        // to 0, so the loop would remove nothing and never end.
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    return files;
}

bool acceptsPeer(const ucred& peer, uid_t self) { return peer.uid == self; }

bool handOff(const fs::path& socket, const Files& files, std::chrono::milliseconds limit) {
    // Taken once at the start and shared by the writing and the waiting, so the limit covers both
    // together.
    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    const auto message = encode(files);
    const auto address = addressOf(socket);
    if (!message || !address || !privateFolder(socket.parent_path())) return false;
    // Non-blocking from the start: a full queue of waiting connections is no answer either.
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || connectTo(fd, *address) != 0) return false;
    // The end of the message is the end of the stream.
    if (!writeAll(fd.get(), *message, deadline)) return false;
    ::shutdown(fd.get(), SHUT_WR);
    return answered(fd.get(), deadline);
}

struct Listener::Impl {
    struct Connection {
        Fd fd;
        // Declared after fd, so it is destroyed first and never watches a closed descriptor.
        std::unique_ptr<QSocketNotifier> notifier;
        std::string message;
        // Once set it stays set: later bytes are read but not kept, even if they would fit by
        // themselves.
        bool overBound = false;
    };

    fs::path socket;
    Fd fd;
    Receive receive;
    std::unique_ptr<QSocketNotifier> notifier;
    // Keyed by the client's descriptor number. An entry must go when its descriptor closes, as the
    // system may give the same number to the next client.
    std::map<int, Connection> connections;

    // Accepts until the queue is empty, since one activation can stand for several waiting
    // clients.
    void acceptAll() {
        for (;;) {
            Fd client(::accept4(fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client.valid()) {
                if (errno == EINTR) continue;
                return;
            }
            ucred peer{};
            socklen_t size = sizeof(peer);
            if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                !acceptsPeer(peer, ::getuid()))
                continue;
            // Read before client is moved into the map.
            const int id = client.get();
            auto watch = std::make_unique<QSocketNotifier>(id, QSocketNotifier::Read);
            QObject::connect(watch.get(), &QSocketNotifier::activated, [this, id] { readFrom(id); });
            connections[id] = Connection{std::move(client), std::move(watch), {}, false};
        }
    }

    void readFrom(int id) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        Connection& connection = it->second;
        // Sixteen full buffers make exactly maxMessage and are kept; one byte more puts the
        // message over the bound.
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(id, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got > 0) {
                // A message over the bound is read to its end and dropped whole.
                if (!connection.overBound && connection.message.size() + static_cast<size_t>(got) <= maxMessage)
                    connection.message.append(buffer, static_cast<size_t>(got));
                else
                    connection.overBound = true;
                continue;
            }
            // A read error counts as not whole: such a sender gets no answer and its files are not
            // passed on.
            const bool whole = got == 0 && !connection.overBound;
            const std::string message = std::move(connection.message);
            // The notifier is inside its own signal: it goes once the event loop is back.
            connection.notifier->setEnabled(false);
            // Released from the connection first, or the erase below would delete the notifier
            // while its signal is still running.
            connection.notifier.release()->deleteLater();
            if (whole) (void)!::send(id, &taken, 1, MSG_NOSIGNAL);
            // After the answer, which needs the descriptor, and before the callback, so that no
            // reference into the map is in use while outside code runs.
            connections.erase(it);
            if (whole) receive(decode(message));
            return;
        }
    }
};

std::unique_ptr<Listener> Listener::listen(const fs::path& socket, Receive receive) {
    const auto address = addressOf(socket);
    if (!address || !privateFolder(socket.parent_path())) return nullptr;
    Fd fd = unixSocket();
    if (!fd.valid()) return nullptr;
    const auto bind = [&] {
        return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    };
    if (!bind()) {
        if (errno != EADDRINUSE) return nullptr;
        // A socket file that nobody answers on was left by an instance that ended without removing
        // it. One that answers belongs to an instance that started meanwhile.
        const Fd probe = unixSocket();
        // Only a refused connection proves the file stale. On success or any other error the file
        // is left alone.
        if (!probe.valid() || connectTo(probe, *address) != ECONNREFUSED) return nullptr;
        ::unlink(socket.c_str());
        if (!bind()) return nullptr;
    }
    ::chmod(socket.c_str(), 0600);
    // Clients are refused until this call, so the file's mode is already set when the first one
    // can connect.
    if (::listen(fd.get(), 16) != 0) return nullptr;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

    auto impl = std::make_unique<Impl>();
    impl->socket = socket;
    impl->fd = std::move(fd);
    impl->receive = std::move(receive);
    impl->notifier = std::make_unique<QSocketNotifier>(impl->fd.get(), QSocketNotifier::Read);
    // The raw pointer stays good when impl moves into the Listener, as the Impl itself does not
    // move. The notifier that holds it belongs to that Impl.
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [raw = impl.get()] { raw->acceptAll(); });
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
    // Stops new clients first, then drops unfinished ones without an answer, and removes the
    // socket file last.
    impl_->notifier.reset();
    impl_->connections.clear();
    ::unlink(impl_->socket.c_str());
}

}  // namespace corvel::SingleInstance
