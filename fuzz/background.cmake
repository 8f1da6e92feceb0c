# The count image's background: "bg.jpg" is a file anyone may have placed,
# checked against its bounds before it is decoded.
add_executable(background_seeds ${CMAKE_CURRENT_LIST_DIR}/background/seeds.cpp)
target_include_directories(background_seeds PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(background_seeds PRIVATE ${OpenCV_LIBS})
vornel_fuzz(fuzz_background
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/background/fuzz_background.cpp
          ${PROJECT_SOURCE_DIR}/src/app/background_header.cpp
  LIBS vis_common ${OpenCV_LIBS}
  SEEDS background_seeds)
target_include_directories(fuzz_background PRIVATE ${OpenCV_INCLUDE_DIRS})
