// The launcher's own module path, each getter with its own cache; the system is asked again
// only while a cache is still empty.
#pragma once

// Up to 4096 characters; empty when the system gave nothing.
const wchar_t* own_executable_path();
// Up to 4095 characters; aborts when the system gives nothing.
const wchar_t* own_executable_path_or_abort();
