#pragma once
// A shared library opened when it is first needed rather than when the program loads, for
// the heavy ones that only some requests use: each library linked in is loaded, relocated and
// partly paged in at every start, whether used or not.

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace nvhw {

// The library could not be opened, or lacks a function.
class SharedLibraryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
  public:
    // Opens the first of `names` that loads, with its symbols kept to itself; throws
    // SharedLibraryError saying why the last one failed. The library stays loaded until the
    // process ends: what it hands out (handlers, threads, atexit work) may outlive this object.
    explicit SharedLibrary(std::initializer_list<const char*> names);

    // The function called `name`; throws SharedLibraryError when the library has none.
    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(address_of(name));
    }

    const std::string& name() const { return name_; }

  private:
    void* address_of(const char* name) const;

    void* handle_ = nullptr;
    std::string name_;
};

}  // namespace nvhw

// In a struct holding a SharedLibrary `library`: the member `member`, a pointer to the
// library's function `symbol`, of the type the library's header declares for it.
#define NVHW_SHARED_FUNCTION(member, symbol) \
    decltype(&::symbol) member = library.function<decltype(::symbol)>(#symbol)
