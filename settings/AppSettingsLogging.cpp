/*
 * Hands the logger callbacks that query the settings at each call, so a later sign-in is seen,
 * while the access code is read once, at install time.
 */
#include "settings/AppSettingsLogging.h"

#include "base/Logger.h"
#include "settings/AppSettings.h"

void InstallLoggerEnvironment(AppSettings& settings) {
  LoggerEnvironment environment;
  environment.appDataDir = [&settings] { return settings.GetAppDataDir(); };
  environment.userDir = [&settings] { return settings.GetUserDir(); };
  environment.userId = [&settings] { return settings.GetUserId(); };
  environment.accessCode = settings.GetLogAccessCode();
  SetLoggerEnvironment(std::move(environment));
}

void ClearLoggerEnvironment() { SetLoggerEnvironment(LoggerEnvironment{}); }
