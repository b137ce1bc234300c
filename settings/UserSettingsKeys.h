/*
 * Gives the stored settings one spelling of their keys for readers and writers alike, next to the
 * current schema version numbers of several table groups.
 */
#pragma once
// Names of the rows of the UserSettings table.
namespace UserSettingsKeys {

// These strings are what existing databases hold: once a spelling changes, the old row is no
// longer found and its getter falls back to the default.
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kOverwrite = "overwrite";
inline constexpr const char* kSound = "sound";
inline constexpr const char* kUpSpeed = "upspeed";
inline constexpr const char* kDownSpeed = "downspeed";
inline constexpr const char* kAddAuth = "addauth";
inline constexpr const char* kReceiveShare = "receive_share";
inline constexpr const char* kShowHidden = "show_hidden";
inline constexpr const char* kPopupPrefix = "popup_";
inline constexpr const char* kToMe = "tome";
inline constexpr const char* kUuid = "uuid";
inline constexpr const char* kValidBrowse = "valid_browse";
inline constexpr const char* kFeedRowLimit = "feed_row_limit";
inline constexpr const char* kSettingsVersion = "settings_v";
inline constexpr const char* kSharesVersion = "shares_v";
inline constexpr const char* kBrowseVersion = "browse_v";
inline constexpr const char* kContactListVersion = "contactlist_v";
inline constexpr const char* kTransferHistoryVersion = "transferhistory_v";
// UserStatistics compares this row with its own kVersion, so no current version for it stands
// below.
inline constexpr const char* kStatsVersion = "stats_v";

inline constexpr int kCurrentSettingsVersion = 3;
inline constexpr int kCurrentSharesVersion = 9;
inline constexpr int kCurrentBrowseVersion = 8;
inline constexpr int kCurrentContactListVersion = 8;
inline constexpr int kCurrentTransferHistoryVersion = 1;

}  // namespace UserSettingsKeys
