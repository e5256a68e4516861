// lv-service-testbed on a free port: the service's application with test units, a simulated
// camera, a stand-in backend and the control routes under /testbed/.
const { ServiceProcess, until, next, pause } = require("../support/service_process.js");

class Testbed extends ServiceProcess {
  // The testbed always runs headless and serves no relay.
  static async portArguments(port) { return ["--port", String(port)]; }
  static cameraArguments() { return []; }

  // The status records of the service's units, by serial number.
  async units() { return (await this.get("/testbed/units")).json(); }
}

module.exports = { Testbed, until, next, pause };
