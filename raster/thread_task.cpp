#include "raster/thread_task.h"

int32_t g_KLWorkerCount = 2;

DWORD WINAPI ThreadTrampoline(LPVOID task) {
  auto* t = static_cast<CKLThreadTask*>(task);
  t->function(t->argument);
  return 0;
}

bool CKLThreadTask::Start() {
  Join();
  thread = CreateThread(nullptr, 0, ThreadTrampoline, this, 0, nullptr);
  return thread != nullptr;
}

void CKLThreadTask::Join() {
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}
