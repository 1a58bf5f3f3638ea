/*
 * Declares the acceptor that Service hands to http::Server for WebSocket upgrades; it holds the
 * hub by reference and its own copy of the publishable key.
 */
#pragma once

#include <string>

#include "http/upgrade.h"
#include "realtime/hub.h"

namespace tsm::realtime {

// Accepts WebSocket upgrades at /realtime/v1/websocket that carry the publishable key.
class RealtimeAcceptor final : public http::WebSocketAcceptor {
  public:
    RealtimeAcceptor(Hub& hub, std::string publishable_key)
        : m_hub(hub), m_publishable_key(std::move(publishable_key)) {}
    bool accept(boost::beast::tcp_stream& stream,
                boost::beast::http::request<boost::beast::http::string_body>& request,
                const std::string& path) override;

  private:
    Hub& m_hub;
    std::string m_publishable_key;
};

} // namespace tsm::realtime
