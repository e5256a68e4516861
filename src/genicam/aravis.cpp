#include "genicam/aravis.hpp"

#include <string>

#include "gx/errors.hpp"
#include "nvhw/shared_library.hpp"

namespace genicam::arv {
namespace {

template <class Function>
void bind(const nvhw::SharedLibrary& opened, Function*& member, const char* symbol) {
    member = opened.function<Function>(symbol);
}

Library bind_all(const nvhw::SharedLibrary& opened) {
    Library l{};
    bind(opened, l.enable_interface, "arv_enable_interface");
    bind(opened, l.disable_interface, "arv_disable_interface");
    bind(opened, l.get_n_interfaces, "arv_get_n_interfaces");
    bind(opened, l.get_interface_id, "arv_get_interface_id");
    bind(opened, l.update_device_list, "arv_update_device_list");
    bind(opened, l.get_n_devices, "arv_get_n_devices");
    bind(opened, l.get_device_id, "arv_get_device_id");
    bind(opened, l.get_device_serial_nbr, "arv_get_device_serial_nbr");
    bind(opened, l.get_device_model, "arv_get_device_model");
    bind(opened, l.get_device_vendor, "arv_get_device_vendor");
    bind(opened, l.open_device, "arv_open_device");
    bind(opened, l.set_fake_camera_genicam_filename, "arv_set_fake_camera_genicam_filename");
    bind(opened, l.device_error_quark, "arv_device_error_quark");
    bind(opened, l.gc_error_quark, "arv_gc_error_quark");
    bind(opened, l.device_get_feature, "arv_device_get_feature");
    bind(opened, l.device_set_range_check_policy, "arv_device_set_range_check_policy");
    bind(opened, l.device_set_access_check_policy, "arv_device_set_access_check_policy");
    bind(opened, l.get_integer, "arv_device_get_integer_feature_value");
    bind(opened, l.set_integer, "arv_device_set_integer_feature_value");
    bind(opened, l.get_integer_bounds, "arv_device_get_integer_feature_bounds");
    bind(opened, l.get_integer_increment, "arv_device_get_integer_feature_increment");
    bind(opened, l.get_float, "arv_device_get_float_feature_value");
    bind(opened, l.set_float, "arv_device_set_float_feature_value");
    bind(opened, l.get_float_bounds, "arv_device_get_float_feature_bounds");
    bind(opened, l.get_float_increment, "arv_device_get_float_feature_increment");
    bind(opened, l.get_string, "arv_device_get_string_feature_value");
    bind(opened, l.set_string, "arv_device_set_string_feature_value");
    bind(opened, l.get_boolean, "arv_device_get_boolean_feature_value");
    bind(opened, l.set_boolean, "arv_device_set_boolean_feature_value");
    bind(opened, l.execute_command, "arv_device_execute_command");
    bind(opened, l.dup_enumeration_entries,
         "arv_device_dup_available_enumeration_feature_values_as_strings");
    bind(opened, l.gc_integer_type, "arv_gc_integer_get_type");
    bind(opened, l.gc_float_type, "arv_gc_float_get_type");
    bind(opened, l.gc_enumeration_type, "arv_gc_enumeration_get_type");
    bind(opened, l.gc_boolean_type, "arv_gc_boolean_get_type");
    bind(opened, l.gc_command_type, "arv_gc_command_get_type");
    bind(opened, l.create_stream, "arv_device_create_stream");
    bind(opened, l.push_buffer, "arv_stream_push_buffer");
    bind(opened, l.timeout_pop_buffer, "arv_stream_timeout_pop_buffer");
    bind(opened, l.get_statistics, "arv_stream_get_statistics");
    bind(opened, l.buffer_new_allocate, "arv_buffer_new_allocate");
    bind(opened, l.buffer_get_status, "arv_buffer_get_status");
    bind(opened, l.buffer_get_frame_id, "arv_buffer_get_frame_id");
    bind(opened, l.buffer_get_image_data, "arv_buffer_get_image_data");
    bind(opened, l.buffer_get_image_width, "arv_buffer_get_image_width");
    bind(opened, l.buffer_get_image_height, "arv_buffer_get_image_height");
    bind(opened, l.buffer_get_image_pixel_format, "arv_buffer_get_image_pixel_format");
    bind(opened, l.type_check_instance_is_a, "g_type_check_instance_is_a");
    bind(opened, l.object_unref, "g_object_unref");
    bind(opened, l.error_free, "g_error_free");
    bind(opened, l.free, "g_free");
    bind(opened, l.signal_connect_data, "g_signal_connect_data");
    bind(opened, l.signal_handler_disconnect, "g_signal_handler_disconnect");
    return l;
}

}  // namespace

Library open_library(const char* name) {
    try {
        // Aravis brings GLib and GObject along, and its handle reaches their functions too.
        return bind_all(nvhw::SharedLibrary{name});
    } catch (const nvhw::SharedLibraryError& error) {
        throw gx::LoadError(std::string("Camera SDK library not found: ") + error.what());
    }
}

}  // namespace genicam::arv
