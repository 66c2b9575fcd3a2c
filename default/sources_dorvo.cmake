# The Dorvo command protocol, the calibration retrievers and the metadata helper.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dorvo_protocol.cpp ${CMAKE_CURRENT_LIST_DIR}/dorvo_protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/corrections_retriever.cpp ${CMAKE_CURRENT_LIST_DIR}/corrections_retriever.h
  ${CMAKE_CURRENT_LIST_DIR}/dorvo_pool_retriever.cpp ${CMAKE_CURRENT_LIST_DIR}/dorvo_pool_retriever.h
  ${CMAKE_CURRENT_LIST_DIR}/channel_config_retriever.cpp ${CMAKE_CURRENT_LIST_DIR}/channel_config_retriever.h
  ${CMAKE_CURRENT_LIST_DIR}/firetimes_retriever.cpp ${CMAKE_CURRENT_LIST_DIR}/firetimes_retriever.h
  ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp ${CMAKE_CURRENT_LIST_DIR}/metadata.h
)
