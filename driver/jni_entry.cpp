// The library's only export: the native method morlune of dravik.mainFrm.
#include <jni.h>

#include <new>
#include <vector>

#include "driver/driver.h"

extern "C" JNIEXPORT jint JNICALL Java_dravik_mainFrm_morlune(JNIEnv* env, jobject, jstring path) {
  const jsize length = env->GetStringLength(path);
  std::vector<char> bytes;
  try {
    bytes.assign(static_cast<std::size_t>(length) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return STATUS_NO_SOURCE;
  }
  jboolean is_copy;
  const jchar* chars = env->GetStringChars(path, &is_copy);
  if (chars == nullptr) return STATUS_NO_SOURCE;

  // Each UTF-16 unit contributes its low byte; a U+0000 ends the path.
  for (jsize i = 0; i < length; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(chars[i] & 0xFF);

  bool released = false;
  auto release = [&] {
    if (!released) env->ReleaseStringChars(path, chars);
    released = true;
  };
  jint status;
  try {
    status = translate_path(bytes.data(), release).status;
  } catch (...) {
    status = STATUS_NO_SOURCE;  // nothing may escape into the virtual machine
  }
  release();
  return status;
}
