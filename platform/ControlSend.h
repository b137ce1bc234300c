#pragma once
// One request over the control channel to the socket at a known path. Only a
// listener that runs as the expected user is sent anything: a socket some
// other user made in the folder never sees the request.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/ControlChannel.h"

namespace platform {

// A connected descriptor, or -1 when nobody listens or the listener is not `expectedUid`.
int ConnectControlSocket(const std::string& socketPath, uid_t expectedUid);

// Sends the request and waits, within `limit`, for the answer. False when
// nobody listens, the listener is another user, the payload is not exactly
// `code` bytes, or no answer came in time.
bool SendControlRequest(const std::string& socketPath, uid_t expectedUid, const ControlRequest& request,
                        std::chrono::milliseconds limit, std::int64_t& answer);

}  // namespace platform
