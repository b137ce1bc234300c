#pragma once
// Handlers of the server's own answers about the session.
#include "protocol/ServerMessageHandler.h"

QUORVEL_SERVER_HANDLER(AuthFailedHandler, "auth_failed", false);
QUORVEL_SERVER_HANDLER(AuthOkHandler, "auth_ok", false);
QUORVEL_SERVER_HANDLER(PongHandler, "pong", false);
QUORVEL_SERVER_HANDLER(PropertySetResponseHandler, "property_set_response", false);
QUORVEL_SERVER_HANDLER(TerminateHandler, "terminate", false);
