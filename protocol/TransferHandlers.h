#pragma once
// Handlers of the messages that set up peer transfers.
#include "protocol/ServerMessageHandler.h"

QUORVEL_SERVER_HANDLER(HttpProxyTransferRequestHandler, "http_proxy_transfer_request", true);
QUORVEL_SERVER_HANDLER(HttpTransferRequestHandler, "http_transfer_request", false);
QUORVEL_SERVER_HANDLER(PassiveTransferHandler, "passive_transfer", false);
QUORVEL_SERVER_HANDLER(ProxyTransferRequestHandler, "proxy_transfer_request", false);
QUORVEL_SERVER_HANDLER(TransferHandler, "transfer", false);
