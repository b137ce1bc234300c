#pragma once
// Handlers of the answers about single contacts and of invitations.
// "contact_list" and "contact_update" are in ContactEntriesHandler.h.
#include "protocol/ServerMessageHandler.h"

QUORVEL_SERVER_HANDLER(ContactAddResponseHandler, "contact_add_response", false);
QUORVEL_SERVER_HANDLER(ContactAuthRequestHandler, "contact_auth_request", false);
QUORVEL_SERVER_HANDLER(ContactAuthResponseHandler, "contact_auth_response", false);
QUORVEL_SERVER_HANDLER(ContactRenameResponseHandler, "contact_rename_response", false);
