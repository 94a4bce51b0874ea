/*
 * Gives tests a WebDAV handler without sockets: DavHarness owns a worker pool, a fixture tree and
 * a handler over LocalStorage. call() and call_with() send a request and flatten the response
 * through read_reply() into a plain Reply, while raw() stops before the body is read. One handler
 * serves every call on a harness, so a request sees the files that earlier ones changed.
 */
#pragma once

// Drives a WebDavHandler over a fixture tree in-process: builds a Request, runs handle() on a
// fresh io_context and reads the whole response body, streamed or not.

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"
#include "storage/fixture_tree.hpp"
#include "storage/local_storage.hpp"
#include "webdav/webdav_handler.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orbik::testing {

struct Reply {
    unsigned status = 0;
    http::Headers headers;
    std::string body;
    bool close_connection = false;
    bool streamed = false;
    std::uint64_t length = 0; // the body's length as announced before it was read

    std::string header(std::string_view name) const { return std::string(headers.get(name).value_or("")); }
};

// Takes the response by value, which keeps the body's stream alive while it is read to the end.
inline Reply read_reply(http::Response response)
{
    // length and streamed are taken before the body is drained, so a test can compare the
    // announced size with what arrived.
    Reply reply{response.status,           std::move(response.headers), {},
                response.close_connection, response.body.is_stream(),   response.body.size()};
    if (auto* stream = response.body.stream()) {
        // The lambda captures nothing and gets the stream as an argument, which is copied into the
        // coroutine frame and so does not depend on the lambda object's lifetime.
        reply.body = run_sync([](http::BodyStream* s) -> boost::asio::awaitable<std::string> {
            std::string out;
            char chunk[65536];
            while (std::size_t n = co_await s->read_some(chunk)) out.append(chunk, n);
            co_return out;
        }(stream));
    } else {
        reply.body = std::string(response.body.bytes());
    }
    return reply;
}

class DavHarness {
public:
    using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;

    DavHarness() : handler_(std::make_unique<storage::LocalStorage>(tree_.root(), pool_), pool_) {}
    explicit DavHarness(std::filesystem::path root)
        : handler_(std::make_unique<storage::LocalStorage>(std::move(root), pool_), pool_)
    {}

    Reply call(std::string method, std::string target, HeaderList headers = {}, std::string body = {})
    {
        http::Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        for (const auto& [name, value] : headers) request.headers.add(std::string(name), std::string(value));
        request.body = std::make_shared<http::StringBodyReader>(std::move(body));
        return read_reply(run_sync(handler_.handle(request)));
    }

    // The same, with a body reader of the caller's (for unannounced or failing bodies).
    Reply call_with(std::string method, std::string target, std::shared_ptr<http::BodyReader> body,
                    HeaderList headers = {})
    {
        http::Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        for (const auto& [name, value] : headers) request.headers.add(std::string(name), std::string(value));
        request.body = std::move(body);
        return read_reply(run_sync(handler_.handle(request)));
    }

    // The handler's response as it stands, body unread.
    http::Response raw(std::string method, std::string target, HeaderList headers = {})
    {
        // Unlike call(), which supplies a reader even for an empty body, this leaves request.body
        // at its default.
        http::Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        for (const auto& [name, value] : headers) request.headers.add(std::string(name), std::string(value));
        return run_sync(handler_.handle(request));
    }

    const std::filesystem::path& root() const { return tree_.root(); }
    FixtureTree& tree() { return tree_; }

private:
    // Declaration order matters: the handler is built from the pool and the tree, so both must
    // come before it, and they are destroyed after it.
    runtime::BlockingPool pool_{4};
    FixtureTree tree_;
    webdav::WebDavHandler handler_;
};

// Counts the non-overlapping occurrences of |needle| in |text|.
inline std::size_t count_of(std::string_view text, std::string_view needle)
{
    // needle must not be empty, or pos would never advance. "aa" is found twice in "aaaa", at 0
    // and 2, as each search resumes behind the last match.
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

} // namespace orbik::testing
