// The launcher's own module path, each getter with its own cache; the system is asked again
// only while a cache is still empty.
#pragma once

// Up to PATH_CAPACITY characters; empty when the system gave nothing.
const wchar_t* own_executable_path();
// Up to PATH_CAPACITY - 1 characters; aborts when the system gives nothing.
const wchar_t* own_executable_path_or_abort();
