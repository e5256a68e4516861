#include "app/command_line.hpp"

#include <boost/program_options.hpp>
#include <cstdlib>
#include <iostream>

#include "app/version.hpp"
#include "web/cors.hpp"

namespace app {
namespace po = boost::program_options;

// GenICam cameras are driven through Aravis, which is at home on Linux.
#ifdef __linux__
constexpr const char* DEFAULT_CAMERA_BACKEND = "genicam";
#else
constexpr const char* DEFAULT_CAMERA_BACKEND = "none";
#endif

namespace {

po::options_description describe_options(LaunchOptions& options) {
    po::options_description described("LV GUI Application", /*line_length=*/120, 60);
    described.add_options()("help,h", "Show this help message and exit")(
        "version", "Show the version and exit")(
        "fe-url", po::value(&options.fe_url)->value_name("FE_URL"),
        ("Select front-end URL (default: " + std::string(DEFAULT_FE_URL) + ")").c_str())(
        "dev", po::bool_switch(&options.dev),
        "Enable dev mode (allow user to select frontend URL)")(
        "debug", po::bool_switch(&options.debug), "Set logging level to DEBUG")(
        "log-file", po::value<std::string>()->value_name("LOG_FILE"),
        "Enable file logging and set the destination path.")(
        "headless", po::bool_switch(&options.headless),
        "Run without the web window: serve the API only")(
        "port", po::value(&options.port)->value_name("PORT"),
        "Port of the web API and Socket.IO (default: 5000)")(
        "relay-port", po::value(&options.relay_port)->value_name("PORT"),
        "Port of the tag-board WebSocket relay (default: 8081)")(
        "board-port", po::value(&options.board_port)->value_name("PORT"),
        "WebSocket port of the tag board the relay connects to (default: 8081)")(
        "backend-url", po::value<std::string>()->value_name("URL"),
        ("Backend base URL of hardware scans that name none (default: " +
         std::string(DEFAULT_BACKEND_URL) + ", or the stand-in backend with --simulate)")
            .c_str())(
        "simulate", po::bool_switch(&options.simulate),
        "Run a simulated workstation: simulated cameras and serial devices, a stand-in backend "
        "on loopback, and scene controls under /sim/")(
        "camera-backend", po::value<std::string>()->value_name("BACKEND"),
        ("Where cameras come from: none, genicam (GenICam cameras through Aravis) or simulator "
         "(only with --simulate, which chooses it); default: " +
         std::string(DEFAULT_CAMERA_BACKEND))
            .c_str())(
        "list-cameras", po::bool_switch(&options.list_cameras),
        "Print the cameras the camera backend finds (serial number, vendor, model) and exit")(
        "workstation", po::value<std::string>()->value_name("FILE"),
        "With --simulate: the workstation description (JSON) to simulate instead of the "
        "built-in one")(
        "allow-origin", po::value<std::vector<std::string>>()->value_name("ORIGIN"),
        "Let pages of this origin (scheme://host[:port]) call the service, besides the "
        "front-end URL's origin and the service's own; repeatable (--dev allows every origin)");
    return described;
}

bool is_backend_base_url(std::string_view url) {
    return (url.starts_with("http://") || url.starts_with("https://")) && url.ends_with('/');
}

std::string allowed_origin(const std::string& value) {
    const auto origin = web::normalise_origin(value);
    if (!origin) {
        throw po::error("--allow-origin needs an origin (scheme://host[:port]), not '" + value +
                        "'");
    }
    return *origin;
}

std::string camera_backend(const po::variables_map& values, bool simulate) {
    if (!values.count("camera-backend")) return simulate ? "simulator" : DEFAULT_CAMERA_BACKEND;
    const auto backend = values["camera-backend"].as<std::string>();
    if (backend != "none" && backend != "genicam" && backend != "simulator")
        throw po::error("--camera-backend is none, genicam or simulator, not '" + backend + "'");
    if (simulate && backend != "simulator")
        throw po::error("--simulate uses the simulator's cameras, not --camera-backend " + backend);
    if (!simulate && backend == "simulator")
        throw po::error("--camera-backend simulator needs --simulate");
    return backend;
}

}  // namespace

LaunchOptions parse_command_line(int argc, const char* const* argv) {
    LaunchOptions options;
    options.fe_url = DEFAULT_FE_URL;
    const auto described = describe_options(options);
    const std::string program =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "lv-service";
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, described), values);
        po::notify(values);
        if (values.count("backend-url")) {
            options.backend_url = values["backend-url"].as<std::string>();
            if (!is_backend_base_url(*options.backend_url)) {
                throw po::error("--backend-url needs an http or https URL ending with '/', not '" +
                                *options.backend_url + "'");
            }
        }
        if (values.count("allow-origin")) {
            for (const auto& value : values["allow-origin"].as<std::vector<std::string>>()) {
                options.allowed_origins.push_back(allowed_origin(value));
            }
        }
        options.camera_backend = camera_backend(values, options.simulate);
        if (values.count("workstation")) {
            if (!options.simulate) throw po::error("--workstation needs --simulate");
            options.workstation = values["workstation"].as<std::string>();
        }
    } catch (const po::error& error) {
        std::cerr << "usage: " << program << " [options]\n"
                  << program << ": error: " << error.what() << "\n";
        std::exit(2);
    }
    if (values.count("help")) {
        std::cout << "usage: " << program << " [options]\n\n" << described << "\n";
        std::exit(0);
    }
    if (values.count("version")) {
        std::cout << program << " " << SERVICE_VERSION << "\n";
        std::exit(0);
    }
    if (values.count("log-file")) options.log_file = values["log-file"].as<std::string>();
    return options;
}

}  // namespace app
