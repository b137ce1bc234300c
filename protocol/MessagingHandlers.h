#pragma once
// Handlers of instant messages, their delivery errors and share notifications.
#include "protocol/ServerMessageHandler.h"

QUORVEL_SERVER_HANDLER(ImHandler, "im", false);
QUORVEL_SERVER_HANDLER(ErrorHandler, "error", false);
QUORVEL_SERVER_HANDLER(ShareNotificationHandler, "share_notification", false);
QUORVEL_SERVER_HANDLER(ShareResponseHandler, "share_response", false);
