#pragma once
// The part of the Aravis C library (0.8) that the GenICam backend calls, opened at first use
// so that a service that never looks for a GenICam camera does not pay for loading it and
// GLib. Only what is called is declared here, after Aravis's documented C API.

#include <cstddef>
#include <cstdint>

namespace genicam::arv {

// Opaque objects of the library; every one of them is a GObject.
struct Device;
struct Stream;
struct Buffer;
struct GcNode;

using GQuark = std::uint32_t;
using GType = std::size_t;
using gboolean = int;

struct GError {
    GQuark domain;
    int code;
    char* message;
};

// Codes of the device error domain that mean the camera can no longer be reached.
enum DeviceErrorCode : int {
    NOT_CONNECTED = 2,
    PROTOCOL_ERROR = 3,
    TRANSFER_ERROR = 4,
    TIMEOUT = 5,
};

// Codes of the feature error domain.
enum GcErrorCode : int {
    OUT_OF_RANGE = 4,
    ENUM_ENTRY_NOT_FOUND = 8,
    INVALID_LENGTH = 9,
    READ_ONLY = 10,
};

enum BufferStatus : int { BUFFER_SUCCESS = 0 };
enum CheckPolicy : int { POLICY_ENABLE = 1 };
// Pixel format code of 8-bit monochrome pixels.
constexpr std::uint32_t PIXEL_FORMAT_MONO_8 = 0x01080001;

using StreamCallback = void (*)(void* user_data, int type, Buffer* buffer);
using SignalHandler = void (*)(Device* device, void* user_data);

struct Library {
    // System
    void (*enable_interface)(const char* interface_id);
    void (*disable_interface)(const char* interface_id);
    unsigned (*get_n_interfaces)();
    const char* (*get_interface_id)(unsigned index);
    void (*update_device_list)();
    unsigned (*get_n_devices)();
    const char* (*get_device_id)(unsigned index);
    const char* (*get_device_serial_nbr)(unsigned index);
    const char* (*get_device_model)(unsigned index);
    const char* (*get_device_vendor)(unsigned index);
    Device* (*open_device)(const char* device_id, GError** error);
    void (*set_fake_camera_genicam_filename)(const char* filename);

    // Device and features by name
    GQuark (*device_error_quark)();
    GQuark (*gc_error_quark)();
    GcNode* (*device_get_feature)(Device* device, const char* feature);
    void (*device_set_range_check_policy)(Device* device, int policy);
    void (*device_set_access_check_policy)(Device* device, int policy);
    std::int64_t (*get_integer)(Device* device, const char* feature, GError** error);
    void (*set_integer)(Device* device, const char* feature, std::int64_t value, GError** error);
    void (*get_integer_bounds)(Device* device, const char* feature, std::int64_t* min,
                               std::int64_t* max, GError** error);
    std::int64_t (*get_integer_increment)(Device* device, const char* feature, GError** error);
    double (*get_float)(Device* device, const char* feature, GError** error);
    void (*set_float)(Device* device, const char* feature, double value, GError** error);
    void (*get_float_bounds)(Device* device, const char* feature, double* min, double* max,
                             GError** error);
    double (*get_float_increment)(Device* device, const char* feature, GError** error);
    const char* (*get_string)(Device* device, const char* feature, GError** error);
    void (*set_string)(Device* device, const char* feature, const char* value, GError** error);
    gboolean (*get_boolean)(Device* device, const char* feature, GError** error);
    void (*set_boolean)(Device* device, const char* feature, gboolean value, GError** error);
    void (*execute_command)(Device* device, const char* feature, GError** error);
    const char** (*dup_enumeration_entries)(Device* device, const char* feature, unsigned* n_values,
                                            GError** error);

    // Kinds of feature nodes
    GType (*gc_integer_type)();
    GType (*gc_float_type)();
    GType (*gc_enumeration_type)();
    GType (*gc_boolean_type)();
    GType (*gc_command_type)();

    // Streams and buffers
    Stream* (*create_stream)(Device* device, StreamCallback callback, void* user_data,
                             GError** error);
    void (*push_buffer)(Stream* stream, Buffer* buffer);
    Buffer* (*timeout_pop_buffer)(Stream* stream, std::uint64_t timeout_us);
    void (*get_statistics)(Stream* stream, std::uint64_t* completed, std::uint64_t* failures,
                           std::uint64_t* underruns);
    Buffer* (*buffer_new_allocate)(std::size_t size);
    int (*buffer_get_status)(Buffer* buffer);
    std::uint64_t (*buffer_get_frame_id)(Buffer* buffer);
    const void* (*buffer_get_image_data)(Buffer* buffer, std::size_t* size);
    int (*buffer_get_image_width)(Buffer* buffer);
    int (*buffer_get_image_height)(Buffer* buffer);
    std::uint32_t (*buffer_get_image_pixel_format)(Buffer* buffer);

    // GLib and GObject
    gboolean (*type_check_instance_is_a)(void* instance, GType type);
    void (*object_unref)(void* object);
    void (*error_free)(GError* error);
    void (*free)(void* memory);
    unsigned long (*signal_connect_data)(void* instance, const char* signal, SignalHandler handler,
                                         void* data, void* destroy_data, int flags);
    void (*signal_handler_disconnect)(void* instance, unsigned long handler_id);
};

// The library's standard name.
constexpr const char* LIBRARY_NAME = "libaravis-0.8.so.0";

// Opens the library (it stays loaded until the process ends); throws gx::LoadError when it
// cannot be opened or lacks a function.
Library open_library(const char* name = LIBRARY_NAME);

}  // namespace genicam::arv
