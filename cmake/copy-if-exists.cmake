# cmake -DFROM=file -DTO=folder -P copy-if-exists.cmake
if(EXISTS "${FROM}")
  file(COPY "${FROM}" DESTINATION "${TO}")
endif()
