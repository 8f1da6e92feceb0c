# The model loader: compiled model files are outside input.
add_executable(load_model_seeds ${CMAKE_CURRENT_LIST_DIR}/load_model/seeds.cpp)
target_link_libraries(load_model_seeds PRIVATE nmf_builder)
vornel_fuzz(fuzz_load_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_model/fuzz_load_model.cpp
  LIBS npu_client npu_model nmf_builder
  SEEDS load_model_seeds)
