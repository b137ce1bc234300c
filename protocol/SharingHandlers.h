#pragma once
// Handlers of what friends ask of this client's shares and what they answer
// to this client's requests: browse listings, album contents and searches.
// The chunked answers are taken only when this client asked for them.
#include "protocol/ServerMessageHandler.h"

QUORVEL_SERVER_HANDLER(AlbumsContentsNextRequestHandler, "albums_contents_next_request", false);
QUORVEL_SERVER_HANDLER(AlbumsContentsRequestHandler, "albums_contents_request", true);
QUORVEL_SERVER_HANDLER(AlbumsContentsHandler, "albums_contents", false);
QUORVEL_SERVER_HANDLER(AlbumsListResponseHandler, "albums_list_response", false);
QUORVEL_SERVER_HANDLER(BrowseNextRequestHandler, "browse_next_request", false);
QUORVEL_SERVER_HANDLER(BrowseRequestHandler, "browse_request", false);
QUORVEL_SERVER_HANDLER(BrowseResultHandler, "browse_result", false);
QUORVEL_SERVER_HANDLER(SearchRequestHandler, "search_request", false);
QUORVEL_SERVER_HANDLER(SearchNextRequestHandler, "search_next_request", false);
QUORVEL_SERVER_HANDLER(SearchResultHandler, "search_result", true);
