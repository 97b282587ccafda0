# velmorat: the teleoperation IK module. It shares the host's rigid-body
# objects through the library's boost.python bindings, and finds the
# library's shared objects in <site-packages>/cmeel.prefix/lib at run time.
if(POLICY CMP0167)
  cmake_policy(SET CMP0167 NEW)
endif()
find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module NumPy)
find_package(eigenpy CONFIG REQUIRED)  # Boost::python of the same build as the library's bindings
target_link_libraries(velmorat PRIVATE nimbrel_teleop eigenpy::eigenpy)
set_target_properties(velmorat PROPERTIES
  INSTALL_RPATH "$ORIGIN/../../cmeel.prefix/lib"
  INSTALL_RPATH_USE_LINK_PATH OFF)
