/*
 * Connects the logger to the settings: folders and user id are asked for through callbacks, while
 * the access code is read once, at installation.
 */
#include "runtime/AppSettingsLogging.h"

#include "runtime/AppSettings.h"
#include "runtime/Logger.h"

void InstallLoggerEnvironment(AppSettings& settings) {
  LoggerEnvironment environment;
  // The callbacks hold a reference, so settings must outlive them or ClearLoggerEnvironment must
  // run first.
  environment.appDataDir = [&settings] { return settings.GetAppDataDir(); };
  environment.userDir = [&settings] { return settings.GetUserDir(); };
  environment.userId = [&settings] { return settings.GetUserId(); };
  environment.accessCode = settings.GetLogAccessCode();
  SetLoggerEnvironment(std::move(environment));
}

void ClearLoggerEnvironment() { SetLoggerEnvironment(LoggerEnvironment{}); }
