#pragma once
// Gives the log what it needs of the installation: the configuration folder,
// the signed-in user's folder and id, and the installation-wide access code.
class AppSettings;

// The settings must stay alive until ClearLoggerEnvironment (or another install).
void InstallLoggerEnvironment(AppSettings& settings);
void ClearLoggerEnvironment();
