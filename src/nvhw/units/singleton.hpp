#pragma once
// One instance per class and process, shared by every caller:
//
//   auto service = nvhw::Singleton::instance<LVService>();
//
// The first call for a class constructs it with the given arguments; later calls return that
// instance and ignore theirs. reset() forgets every instance, so the next call constructs anew;
// holders of an old instance keep it until they let go.

#include <functional>
#include <memory>
#include <typeindex>
#include <utility>

namespace nvhw {

class Singleton {
  public:
    template <class T, class... Args>
    static std::shared_ptr<T> instance(Args&&... args) {
        return std::static_pointer_cast<T>(
            find_or_create(typeid(T), [&]() -> std::shared_ptr<void> {
                return std::make_shared<T>(std::forward<Args>(args)...);
            }));
    }

    static void reset();

  private:
    // Construction runs under the table's lock, so concurrent first uses build one instance;
    // a constructor may itself ask for the instance of another class.
    static std::shared_ptr<void> find_or_create(
        std::type_index type, const std::function<std::shared_ptr<void>()>& create);
};

}  // namespace nvhw
