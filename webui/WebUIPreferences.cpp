// The preferences page "/290" ("/291"): a posted form is stored, then the
// browser is sent (303) to "/290?saved=1", so reloading the page it lands on
// does not post the form again; the page says "Saved" for the marker. A GET
// shows what is stored. The profile page "/230" posts its own settings to
// "/291" too, with the stored values of every setting a form without it
// would clear, so it is filled with the same values.

#include "base/Logger.h"
#include "base/Text.h"
#include "webui/ProxyResponse.h"
#include "webui/Request.h"
#include "webui/WebController.h"
#include "webui/WebUI.h"

namespace {

constexpr const char* kSavedPage = "/290?saved=1";

bool IsOn(const Request& request, const std::string& name) { return request.GetParam(name) == "on"; }

std::string ValueAttribute(int value) { return "value=\"" + std::to_string(value) + "\""; }

const char* Checked(bool on) { return on ? "checked" : "unchecked"; }

}  // namespace

WebUI::ResponsePtr WebUI::HandlePreferences(const ConnectionPtr& connection, const RequestPtr& request) {
  if (request->Method() == "POST") {
    const Request& form = *request;
    WebController::Preferences preferences = m_core->GetPreferences();
    const int storedAddAuth = preferences.addAuth;
    if (form.HasParam("language")) m_core->SetLanguage(form.GetParam("language"));
    const bool startOnBoot = IsOn(form, "start_on_boot");
    if (startOnBoot != preferences.startOnBoot) m_core->SetAutostart(startOnBoot);
    if (form.HasParam("upnp_enable")) m_core->SetUpnpEnabled(IsOn(form, "upnp_enable"));
    if (form.HasParam("show_hidden")) m_core->SetShowHidden(IsOn(form, "show_hidden"));
    if (form.HasParam("public_request")) m_core->SendRequest2SeeIdProperty(IsOn(form, "public_request"));
    if (form.HasParam("public_allow")) m_core->SendAllow2SeeIdProperty(IsOn(form, "public_allow"));
    preferences.addAuth = form.HasParam("authorize_add") ? 1 : 0;
    preferences.directPort = LeadingInt(form.GetParam("transfer_port"));
    preferences.httpPort = LeadingInt(form.GetParam("transfer_http_port"));
    preferences.downSpeed = LeadingInt(form.GetParam("maxdownspeed"));
    preferences.upSpeed = LeadingInt(form.GetParam("maxupspeed"));
    // The box says "Turn sounds off"; the stored "sound" is 1 while sounds
    // play, so a ticked box stores 0.
    preferences.sound = form.HasParam("sound_effects") ? 0 : 1;
    preferences.overwrite = form.GetParam("duplicate") == "overwrite" ? 1 : 0;
    for (const char* type : WebController::kNotificationTypes) {
      const std::string name = std::string("notifications_") + type;
      if (form.HasParam(name)) preferences.popups[type] = IsOn(form, name) ? 1 : 0;
    }
    if (form.HasParam("receive_share")) preferences.receiveShare = IsOn(form, "receive_share") ? 1 : 0;
    m_core->StorePreferences(preferences);
    if (preferences.addAuth != storedAddAuth) m_core->SendRequireAuthProperty();
    Log("Preferences stored");
    auto reply = MakeRedirect(connection, kSavedPage);
    reply->SetStatus(303);
    return reply;
  }

  auto reply = FetchTemplate(connection, request, "/templates/preferencesSettings.tp");
  reply->SetReplacements(StoredPreferencePairs());
  return reply;
}

WebUI::ResponsePtr WebUI::HandleProfilePage(const ConnectionPtr& connection, const RequestPtr& request) {
  PlaceholderReplacer::Pairs pairs = StoredPreferencePairs();
  pairs.emplace_back("_language_value_", "value=\"" + HtmlEscape(m_core->GetLanguage()) + "\"");
  auto reply = FetchTemplate(connection, request, "/templates/preferencesProfile.tp");
  reply->SetReplacements(std::move(pairs));
  return reply;
}

PlaceholderReplacer::Pairs WebUI::StoredPreferencePairs() {
  const WebController::Preferences shown = m_core->GetPreferences();
  PlaceholderReplacer::Pairs pairs = {
      {"_maxdownspeed_value_", ValueAttribute(shown.downSpeed)},
      {"_maxdownusers_value_", ValueAttribute(0)},
      {"_maxupspeed_value_", ValueAttribute(shown.upSpeed)},
      {"_maxupusers_value_", ValueAttribute(0)},
      {"_transfer_port_value_", ValueAttribute(shown.directPort)},
      {"_transfer_http_port_value_", ValueAttribute(shown.httpPort)},
      {"_authorize_add_value_", Checked(shown.addAuth != 0)},
      {"_sound_effects_value_", Checked(shown.sound == 0)},
      {"_duplicate_copy_", shown.overwrite == 0 ? "checked" : ""},
      {"_duplicate_overwrite_", shown.overwrite != 0 ? "checked" : ""},
      {"_start_on_boot_value_", Checked(shown.startOnBoot)},
      {"_upnp_enable_value_", Checked(shown.upnp)},
      {"_show_hidden_value_", Checked(shown.showHidden != 0)},
  };
  for (const char* type : WebController::kNotificationTypes) {
    const auto found = shown.popups.find(type);
    // A switch never stored is on.
    pairs.emplace_back(std::string("_notifications_") + type + "_value_",
                       Checked(found == shown.popups.end() || found->second != 0));
  }
  pairs.emplace_back("_receive_share_value_", Checked(shown.receiveShare != 0));
  return pairs;
}
