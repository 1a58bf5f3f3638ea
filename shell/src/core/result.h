#pragma once
// Errors as values at module edges: the one definition shared with the service.
#include "tsm/result.h"

namespace tessamer::shell {

using tsm::Error;
using tsm::ErrorKind;
using tsm::Result;
using tsm::Status;

} // namespace tessamer::shell
