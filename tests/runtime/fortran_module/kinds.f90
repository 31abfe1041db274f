! Every kind through `use covlog`: real(4), real(8) and real(10) values,
! alone and in arrays, and a specification of each kind.
program kinds
  use covlog
  implicit none
  real(4) :: f(2) = [0.1, -2.5]
  real(8) :: d(2) = [0.1d0, 1.0d300]
  real(10) :: e(2) = [0.1_10, -0.0_10]
  call cov_log(f)
  call cov_log(d)
  call cov_arr_log(e)
  call cov_log(f(1))
  call cov_log(d(1))
  call cov_log(e(1))
  call cov_spec_log(0.5, f)
  call cov_spec_log(1.0d-9, d(1))
  call cov_arr_spec_log(0.0_10, e)
  call cov_check(2)
end program kinds
