! The twins' order written for the module: it must not compile.
program wrong_order
  use covlog
  implicit none
  real(10) :: x(3) = 1
  integer :: n = 3
  call cov_spec_log(n, 1.0e-9_10, x(1), x(2), x(3))
end program wrong_order
