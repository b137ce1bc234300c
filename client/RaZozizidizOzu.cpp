#include "client/RaZozizidizOzu.h"

#include <csignal>
#include <filesystem>
#include <new>

#include "base/Logger.h"
#include "platform/AsioEventLoop.h"

RaZozizidizOzu::RaZozizidizOzu(KyCore::Services services)
    : m_pLoop(std::make_unique<platform::AsioEventLoop>(
          [this](std::exception_ptr exception) { ProcessWndProcException(exception); })) {
  services.loop = m_pLoop.get();
  m_pCore = std::make_unique<KyCore>(std::move(services));
}

RaZozizidizOzu::~RaZozizidizOzu() {
  m_pCore.reset();
  m_pLoop.reset();
}

bool RaZozizidizOzu::InitInstance(const std::vector<std::string>& arguments) {
  m_pCore->SetStartOptions(ParseCommandLine(arguments));
  if (m_pCore->OnCreate() != 0) return false;
  // Ctrl-C and a polite kill close the running client the way the installer's
  // quit request does. Until here they end the process: start-up that ends
  // early has nothing to save, and one that goes on has not begun to serve.
  if (!m_pLoop->OnSignals({SIGINT, SIGTERM}, [this] { m_pCore->RequestClose(); })) {
    Log("The stop signals cannot be caught; only a quit request closes the client");
  }
  return true;
}

int RaZozizidizOzu::Run() {
  m_pLoop->Run();
  return ExitCode();
}

int RaZozizidizOzu::ExitCode() const { return m_pCore->ExitCode(); }

std::string RaZozizidizOzu::DescribeException(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc& e) {
    return std::string("WARNING! CMemoryException in RaZozizidizOzu: ") + e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    return "WARNING! CFileException in RaZozizidizOzu: " + e.path1().string() + " : " + e.what();
  } catch (const std::exception& e) {
    return std::string("WARNING! Exception in RaZozizidizOzu: ") + e.what();
  } catch (...) {
    return "WARNING! Exception in RaZozizidizOzu";
  }
}

void RaZozizidizOzu::ProcessWndProcException(std::exception_ptr exception) { Log(DescribeException(exception)); }
