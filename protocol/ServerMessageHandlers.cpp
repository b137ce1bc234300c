/*
 * Creates the handler objects that a dispatcher searches from front to back. Each call returns
 * fresh objects, so two lists share none, and a handler class takes part only once it is added
 * here.
 */
#include "protocol/ServerMessageHandlers.h"

#include "protocol/ContactEntriesHandler.h"
#include "protocol/ContactHandlers.h"
#include "protocol/MessagingHandlers.h"
#include "protocol/SessionHandlers.h"
#include "protocol/SharingHandlers.h"
#include "protocol/TransferHandlers.h"

// Position counts only if two entries match the same message: the earlier one then gets it. A
// message that no entry matches makes Dispatch return false. The dispatcher copies the shared
// pointer for threaded work, so a handler in use stays alive even when its list is gone.
MessageHandlerList BuildServerMessageHandlers() {
  return {
      std::make_shared<AlbumsContentsNextRequestHandler>(),
      std::make_shared<AlbumsContentsRequestHandler>(),
      std::make_shared<AlbumsContentsHandler>(),
      std::make_shared<AlbumsListResponseHandler>(),
      std::make_shared<AuthFailedHandler>(),
      std::make_shared<AuthOkHandler>(),
      std::make_shared<BrowseNextRequestHandler>(),
      std::make_shared<BrowseRequestHandler>(),
      std::make_shared<BrowseResultHandler>(),
      std::make_shared<ContactAddResponseHandler>(),
      std::make_shared<ContactAuthRequestHandler>(),
      std::make_shared<ContactAuthResponseHandler>(),
      std::make_shared<ContactListHandler>(),
      std::make_shared<ContactRenameResponseHandler>(),
      std::make_shared<HttpProxyTransferRequestHandler>(),
      std::make_shared<HttpTransferRequestHandler>(),
      std::make_shared<ImHandler>(),
      std::make_shared<PongHandler>(),
      std::make_shared<PassiveTransferHandler>(),
      std::make_shared<ContactUpdateHandler>(),
      std::make_shared<PropertySetResponseHandler>(),
      std::make_shared<ProxyTransferRequestHandler>(),
      std::make_shared<SearchRequestHandler>(),
      std::make_shared<SearchNextRequestHandler>(),
      std::make_shared<SearchResultHandler>(),
      std::make_shared<TerminateHandler>(),
      std::make_shared<TransferHandler>(),
      std::make_shared<ErrorHandler>(),
      std::make_shared<ShareNotificationHandler>(),
      std::make_shared<ShareResponseHandler>(),
  };
}
