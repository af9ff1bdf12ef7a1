// Start, configuration, domain, images, threads and internal calls of the embedding interface.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/corlib/Thread.h"
#include "sdk/runtime/corlib/ThreadPool.h"

namespace rt {

struct Domain {
  std::string name;
};

struct Assembly {
  Image* image;
};

namespace {

struct RuntimeSettings {
  std::mutex mutex;
  std::vector<std::string> arguments;
  std::string configDir;
  std::string dataDir;
  std::string configName;
  std::string debuggerOptions;
  int32_t unhandledPolicy = 0;
  const void* tlsInterface = nullptr;
  Domain* domain = nullptr;  // kept across a shutdown so pointers callers hold stay valid
  bool running = false;
};

RuntimeSettings& Settings() {
  static RuntimeSettings* settings = new RuntimeSettings();
  return *settings;
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace
}  // namespace rt

using rt::Settings;

extern "C" {

rt::Domain* brelt_init(const char* rootDomainName) {
  if (!rootDomainName) return nullptr;
  std::vector<std::string> problems = rt::LayoutProblemsFoundAtBuild();
  if (!problems.empty()) {
    for (const std::string& problem : problems)
      std::fprintf(stderr, "Managed runtime not started: class fault %s\n", problem.c_str());
    return nullptr;
  }
  // The host checks for null: an exception thrown through this interface would end it.
  try {
    rt::StartCollector();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Managed runtime not started: the finalizer thread could not be made (%s)\n", error.what());
    return nullptr;
  }
  rt::RuntimeSettings& settings = Settings();
  {
    std::lock_guard lock(settings.mutex);
    if (!settings.domain) settings.domain = new rt::Domain{rootDomainName};
    settings.running = true;
  }
  rt::SetRuntimeRunning(true);
  rt::OpenThreadPool();
  // Without room for its thread object the runtime is still up: this thread attaches
  // when it next needs to.
  rt::CatchAtInterface("brelt_init", [] { System::Threading::Thread::get_CurrentThread(); });
  return settings.domain;
}

void brelt_shutdown(void) {
  rt::StopThreadPool();
  rt::WaitForPendingFinalizers();
  rt::StopFinalizerThread();
  std::lock_guard lock(Settings().mutex);
  Settings().running = false;
  rt::SetRuntimeRunning(false);
}

void brelt_set_commandline_arguments(int32_t argc, const char* argv[], const char*) {
  rt::RuntimeSettings& settings = Settings();
  std::lock_guard lock(settings.mutex);
  settings.arguments.clear();
  for (int32_t i = 0; i < argc && argv; ++i) settings.arguments.emplace_back(argv[i] ? argv[i] : "");
}

void brelt_set_config_dir(const char* dir) {
  std::lock_guard lock(Settings().mutex);
  Settings().configDir = dir ? dir : "";
}

void brelt_set_data_dir(const char* dir) {
  std::lock_guard lock(Settings().mutex);
  Settings().dataDir = dir ? dir : "";
}

void brelt_set_config(const char* configName) {
  std::lock_guard lock(Settings().mutex);
  Settings().configName = configName ? configName : "";
}

// Kept, never acted on: this runtime has no debugger agent and opens no socket.
void brelt_debugger_set_agent_options(const char* options) {
  std::lock_guard lock(Settings().mutex);
  Settings().debuggerOptions = options ? options : "";
}

void brelt_runtime_unhandled_exception_policy_set(int32_t policy) { Settings().unhandledPolicy = policy; }

void brelt_unhandled_exception(System::Object* exception) {
  rt::ReportUnhandledException(exception);
}

void brelt_zeroza_install_zerozatls_interface(const void* table) { Settings().tlsInterface = table; }

rt::Domain* brelt_domain_get(void) {
  std::lock_guard lock(Settings().mutex);
  return Settings().running ? Settings().domain : nullptr;
}

rt::Assembly* brelt_domain_assembly_open(rt::Domain*, const char* fileName) {
  if (!fileName) return nullptr;
  rt::Image* image = rt::FindImage(rt::BaseName(fileName).c_str());
  if (!image) return nullptr;
  static std::mutex mutex;
  static auto* assemblies = new std::vector<rt::Assembly*>();
  std::lock_guard lock(mutex);
  for (rt::Assembly* assembly : *assemblies) {
    if (assembly->image == image) return assembly;
  }
  assemblies->push_back(new rt::Assembly{image});
  return assemblies->back();
}

rt::Image* brelt_assembly_get_image(rt::Assembly* assembly) { return assembly ? assembly->image : nullptr; }

rt::Image* brelt_get_corlib(void) { return rt::CorlibImage(); }

int32_t brelt_image_get_class_count(rt::Image* image) { return rt::ImageClassCount(image); }

rt::Class* brelt_image_get_class(rt::Image* image, int32_t index) { return rt::ImageClass(image, index); }

System::Object* brelt_thread_attach(rt::Domain*) {
  System::Object* thread = nullptr;
  rt::CatchAtInterface("brelt_thread_attach", [&] { thread = System::Threading::Thread::get_CurrentThread(); });
  return thread;
}

System::Object* brelt_thread_current(void) { return System::Threading::Thread::CurrentOrNull(); }

void brelt_add_internal_call(const char* name, const void* function) { rt::AddInternalCall(name, function); }

}  // extern "C"
