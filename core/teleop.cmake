# Teleoperation IK arithmetic and the solve on the rigid-body model. It links
# the rigid-body library, so it is a target of its own beside nimbrel_core.
file(GLOB NIMBREL_TELEOP_SOURCES CONFIGURE_DEPENDS src/teleop/*.cpp)
add_library(nimbrel_teleop STATIC ${NIMBREL_TELEOP_SOURCES})
target_include_directories(nimbrel_teleop PUBLIC include)
target_link_libraries(nimbrel_teleop PUBLIC pinocchio::pinocchio_default)

if(NIMBREL_BUILD_TESTS)
  file(GLOB NIMBREL_TELEOP_TESTS CONFIGURE_DEPENDS tests/test_teleop*.cpp)
  add_executable(teleop_tests ${NIMBREL_TELEOP_TESTS})
  target_link_libraries(teleop_tests PRIVATE nimbrel_teleop pinocchio::pinocchio_parsers GTest::gtest_main)
  target_compile_definitions(teleop_tests PRIVATE
    NIMBREL_TEST_URDF="${PROJECT_SOURCE_DIR}/tests/fixtures/corvix_description/urdf/corvix_dual_arm.urdf")
  gtest_discover_tests(teleop_tests)
endif()
