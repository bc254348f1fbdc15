/*
 * Runs an httplib server on the loopback address and answers from a script the test can change
 * while it runs. A worker thread copies the request into a FakeRequest, logs it, asks answer() for
 * the reply, waits at the reply's gate, then for its delay, and sends it. mutex_ guards the
 * routes, queues, fallback, log and gate list, while the in-flight counters and the stop flag are
 * atomics. stop() sets that flag first, which ends both kinds of waiting, and then shuts down the
 * listening thread.
 */
#include "support/fake_server.h"

#include <httplib.h>

#include <stdexcept>

namespace corvel::test {

namespace {

// Decodes in the form style, where "+" is a space: "a+b%41" gives "a bA". A "%" without two
// characters after it is kept as it is.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

void Gate::release() {
    {
        // The lock ends before the notify so that woken threads find the mutex free. A gate does
        // not close again: later requests pass straight through.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cond_.notify_all();
}

bool Gate::waitForArrivals(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count is a running total that does not fall when requests leave, so wait for the total
    // expected so far. A timeout gives false.
    return cond_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

int Gate::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

void Gate::pass(const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    // Wakes waitForArrivals(), which shares this condition variable. The wait below runs in 20 ms
    // steps because setting `stopping` does not signal the condition.
    cond_.notify_all();
    while (!open_ && !stopping) cond_.wait_for(lock, std::chrono::milliseconds(20));
}

// Header names are compared without regard to ASCII case, and the first match wins when a name is
// repeated.
std::optional<std::string> FakeRequest::header(const std::string& name) const {
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> FakeRequest::queryItems() const {
    std::vector<std::pair<std::string, std::string>> items;
    size_t start = 0;
    // `<=` lets a trailing "&" count as an empty last item: "a=1&" gives ("a", "1") and ("", "").
    // The second test keeps an empty query from giving such an item.
    while (start <= query.size() && !query.empty()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        const size_t eq = item.find('=');
        // Splitting at the first "=" keeps later ones in the value: "a=b=c" gives ("a", "b=c").
        // "a" and "a=" both give an empty value.
        if (eq == std::string::npos)
            items.emplace_back(item, "");
        else
            items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    return items;
}

std::optional<std::string> FakeRequest::param(const std::string& key) const {
    for (const auto& [name, value] : queryItems())
        if (percentDecode(name) == key) return percentDecode(value);
    return std::nullopt;
}

FakeReply FakeReply::json(std::string body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::withStatus(int status) {
    FakeReply reply;
    reply.status = status;
    return reply;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
    // Held answers occupy a worker each; keep enough for the widest concurrency a test measures.
    server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_->set_keep_alive_timeout(2);
    // Headers and body leave as two writes; without this the body of an answer on a reused connection
    // waits for the client's delayed acknowledgement (about 40 ms) and the wait looks like the client's.
    server_->set_tcp_nodelay(true);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        FakeRequest request;
        request.method = req.method;
        request.target = req.target;
        request.path = req.path;
        const size_t mark = req.target.find('?');
        if (mark != std::string::npos) request.query = req.target.substr(mark + 1);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        request.body = req.body;

        // Counted before the answer is looked up, so time spent in the handler, at the gate and in
        // the delay is all in flight.
        const int now = ++inFlight_;
        int seen = maxInFlight_.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
        // once the stored value is at least `now`.
        while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
        }
        {
            // Logged before the reply is worked out, so a test can see a request that is still
            // held at a gate.
            std::lock_guard lock(mutex_);
            log_.push_back(request);
        }
        FakeReply reply = answer(request);
        if (reply.gate) reply.gate->pass(stopping_);
        // The delay starts after the gate opens, so the two add up. Sleeping in short steps lets
        // stop() cut it short.
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Lowered before the response is filled in: a client that sends its next request after
        // reading this answer must not be counted as two at once.
        --inFlight_;

        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    // Binding here, before the thread starts, makes the port chosen by the system known to
    // baseUrl() at once.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake server cannot bind to 127.0.0.1");
    // The wait after this line holds the constructor until the server runs, so a stop() right
    // afterwards has a running server to end.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
    // The first caller does the work; a second call, such as the destructor's after an explicit
    // stop(), returns at once.
    if (stopping_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        // Held workers must be let go before the join below, since the listening thread waits for
        // its workers to finish.
        for (auto& gate : gates_) gate->release();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(const std::string& path, FakeReply reply) {
    // Requests get copies of the reply, but the copies share one Gate, so one release() frees them
    // together.
    on(path, [reply](const FakeRequest&) { return reply; });
}

void FakeServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

void FakeServer::fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

void FakeServer::queue(const std::string& path, FakeReply reply) {
    std::lock_guard lock(mutex_);
    // Must come before the move below, which empties reply.gate. answer() does not register the
    // gates of queued replies.
    if (reply.gate) gates_.push_back(reply.gate);
    queued_[path].push_back(std::move(reply));
}

FakeReply FakeServer::answer(const FakeRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto queued = queued_.find(request.path);
        // A used-up queue stays in the map, so it is tested for being empty before the standing
        // answer takes over.
        if (queued != queued_.end() && !queued->second.empty()) {
            FakeReply reply = std::move(queued->second.front());
            queued->second.pop_front();
            return reply;
        }
        auto route = routes_.find(request.path);
        if (route != routes_.end())
            handler = route->second;
        else
            handler = fallback_;
    }
    // The handler was copied out and runs without the lock, so it may itself call on(), queue() or
    // requests(), which take the same mutex.
    if (!handler) return FakeReply::json(R"({"status_message":"not found"})", 404);
    FakeReply reply = handler(request);
    if (reply.gate) {
        std::lock_guard lock(mutex_);
        gates_.push_back(reply.gate);
    }
    return reply;
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<FakeRequest> FakeServer::requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeRequest> out;
    for (const auto& request : log_)
        if (request.path == path) out.push_back(request);
    return out;
}

size_t FakeServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void FakeServer::clearLog() {
    // Clears the log alone; scripted answers and the in-flight maximum stay.
    std::lock_guard lock(mutex_);
    log_.clear();
}

}  // namespace corvel::test
