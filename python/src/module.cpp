// ferngate._ferngate: the extension module under the `ferngate` package.
#include "binding.hpp"

PYBIND11_MODULE(_ferngate, m) {
  m.doc() = "The ferngate-dat library: portal archives and their textures as numpy arrays.";
  m.attr("__version__") = FERNGATE_VERSION;
  ferngate_py::import_numpy();
  // pybind11 looks numpy's API up once, on first use, under a lock of its own: done here, with
  // only this thread running, so that decode_many's threads (which convert palettes while
  // holding the GIL) never wait on that lock while another holds it and waits for the GIL.
  (void)pybind11::array_t<std::uint8_t>(0);
  ferngate_py::bind_images(m);
  auto archive = ferngate_py::bind_archive(m);
  ferngate_py::bind_decode_many(m, archive);
}
