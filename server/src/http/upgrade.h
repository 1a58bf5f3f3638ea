#pragma once
// Hand-over of an upgraded connection to the WebSocket side. Only Beast-aware code includes this.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tsm::http {

class WebSocketAcceptor {
  public:
    virtual ~WebSocketAcceptor() = default;
    // Takes the connection that asked to upgrade at `path`; false when the path is not served.
    virtual bool accept(boost::beast::tcp_stream& stream,
                        boost::beast::http::request<boost::beast::http::string_body>& request,
                        const std::string& path) = 0;
};

} // namespace tsm::http
