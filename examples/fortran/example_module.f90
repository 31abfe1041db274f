! example_fortran_module: the example's three series through `use covlog`,
! the checked interface: values of any real kind, the count taken from the
! array, and a call the compiler checks.
! Files written in the current directory: spec.cov, log.cov, sat.cov.
program example_module
  use covlog, only: cov_log, cov_spec_log, cov_check
  implicit none
  integer, parameter :: n = 3
  real(10) :: results(n), term
  real(8) :: newton
  integer :: k

  results(1) = 0
  do k = 1, 100000
    results(1) = results(1) + 1.0_10 / (real(k, 10) * real(k, 10))
  end do
  results(2) = 1
  term = 1
  do k = 1, 25
    term = term / real(k, 10)
    results(2) = results(2) + term
  end do
  ! Newton's iteration in real(8): it is widened exactly when it is logged.
  newton = 1
  do k = 1, 6
    newton = (newton + 2 / newton) / 2
  end do
  results(3) = newton

  call cov_spec_log(1.0e-4_10, [1.64493406684822643647_10, 2.71828182845904523536_10, &
                                1.41421356237309504880_10])
  call cov_log(results)
  print '(a)', 'verdict of the library (also in sat.cov):'
  flush(6)
  call cov_check(n)
end program example_module
