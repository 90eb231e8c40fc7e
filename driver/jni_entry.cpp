// The library's only export: the native method morlune of dravik.mainFrm.
#include <jni.h>

#include <cstdio>
#include <new>
#include <string>

#include "driver/driver.h"

namespace {

// The path of the Java string as UTF-8, the way Java names files on Linux
// whatever the locale; STATUS_OK, or the status of a path that cannot be
// used. The string's units are released before it returns.
int path_of(JNIEnv* env, jstring string, std::string& path) {
  const jsize length = env->GetStringLength(string);
  jboolean is_copy;
  const jchar* units = env->GetStringChars(string, &is_copy);
  if (units == nullptr) return STATUS_NO_OUTPUT;  // the virtual machine has no memory for them
  static_assert(sizeof(jchar) == sizeof(char16_t));
  int status = STATUS_OK;
  try {
    if (!path_from_utf16(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length), path))
      status = STATUS_NO_SOURCE;  // a U+0000 or a lone surrogate names no file
  } catch (const std::bad_alloc&) {
    diagnostics::error("morlune: out of memory");
    status = STATUS_NO_OUTPUT;
  }
  env->ReleaseStringChars(string, units);
  return status;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_dravik_mainFrm_morlune(JNIEnv* env, jobject, jstring string) {
  if (string == nullptr) return STATUS_NO_SOURCE;  // null names no file
  try {
    std::string path;
    int status = path_of(env, string, path);
    if (status != STATUS_OK) return status;
    return translate_path(path.c_str()).status;
  } catch (...) {
    // Nothing may escape into the virtual machine. The run has released
    // what it took on its way out.
    return STATUS_NO_SOURCE;
  }
}
