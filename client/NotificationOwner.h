#pragma once
// What notification items ask of the client when they are made and when
// the user follows one of their links. KyCore is the one owner; tests hand
// in their own.
#include <string>

class NotificationOwner {
 public:
  virtual ~NotificationOwner() = default;
  // "" when the user is not a contact.
  virtual std::string NotifiedNick(const std::string& userId) = 0;
  virtual std::string NotifiedPhotoId(const std::string& userId) = 0;
  // The "popup_" + type switch of the user's preferences.
  virtual bool IsPopupTypeEnabled(const std::string& type) = 0;
  // Opens the local interface at page; from any thread.
  virtual void OpenNotifiedPage(const std::string& page) = 0;
  // Opens the file a friend sent (nick, then the name below the friend's
  // download folder) or the shared file of that name; false when there is
  // none or it may not be opened.
  virtual bool OpenDownloadedFile(const std::string& nick, const std::string& name) = 0;
  virtual bool OpenSharedFile(const std::string& name) = 0;
};
