#pragma once
// The whole local service: storage, auth, realtime and the API behind one HTTP listener.

#include <memory>

#include "config.h"
#include "core/result.h"

namespace tsm {

class Service {
  public:
    static Result<std::unique_ptr<Service>> start(const Config& config);
    ~Service();

    uint16_t port() const;
    std::string base_url() const;
    void stop();
    void wait();

  private:
    struct Impl;
    explicit Service(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tsm
