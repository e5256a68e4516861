#include "nvhw/shared_library.hpp"

#include <dlfcn.h>

namespace nvhw {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names) {
    std::string failure = "no library named";
    for (const char* name : names) {
        if ((handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) {
            name_ = name;
            return;
        }
        failure = dlerror();
    }
    throw SharedLibraryError(failure);
}

void* SharedLibrary::address_of(const char* name) const {
    dlerror();  // clears an earlier failure
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw SharedLibraryError(name_ + " has no function " + name);
    return address;
}

}  // namespace nvhw
