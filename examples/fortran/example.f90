! example_fortran: three series summed in real(10), recorded and checked
! through the library's Fortran entry points.
!
! An ordinary call such as "call cov_log(n, x)" reaches cov_log_, which takes
! every argument by address. The array forms take the address of a variable
! holding the array's address: a type(c_ptr) set to c_loc(array).
! Files written in the current directory: spec.cov, log.cov, sat.cov.
program example
  use, intrinsic :: iso_c_binding, only: c_int, c_ptr, c_loc
  implicit none
  integer, parameter :: n = 3
  integer(c_int) :: count
  real(10), target :: results(n), ideal(n)
  real(10) :: delta, term
  type(c_ptr) :: values
  integer :: k
  external :: cov_spec_log, cov_arr_spec_log, cov_log, cov_arr_log, cov_check

  ! The Basel series: the sum of 1/k**2 tends to pi**2/6.
  results(1) = 0
  do k = 1, 100000
    results(1) = results(1) + 1.0_10 / (real(k, 10) * real(k, 10))
  end do
  ! The exponential series at 1: the sum of 1/k! tends to e.
  results(2) = 1
  term = 1
  do k = 1, 25
    term = term / real(k, 10)
    results(2) = results(2) + term
  end do
  ! Newton's iteration for the square root of 2.
  results(3) = 1
  do k = 1, 6
    results(3) = (results(3) + 2 / results(3)) / 2
  end do

  ideal = [1.64493406684822643647_10, 2.71828182845904523536_10, 1.41421356237309504880_10]
  delta = 1.0e-4_10
  count = n

  print '(a)', 'Three series in real(10), each within 1e-4 of its limit?'
  print '(a, f23.20, a, f23.20)', '  sum of 1/k**2, 100000 terms: ', results(1), '   pi**2/6: ', ideal(1)
  print '(a, f23.20, a, f23.20)', '  sum of 1/k!, 26 terms:       ', results(2), '   e:       ', ideal(2)
  print '(a, f23.20, a, f23.20)', '  Newton for sqrt(2), 6 steps: ', results(3), '   sqrt(2): ', ideal(3)

  ! The specification twice, once from single values and once from the array:
  ! the checker takes the later one.
  call cov_spec_log(delta, count, ideal(1), ideal(2), ideal(3))
  values = c_loc(ideal)
  call cov_arr_spec_log(delta, count, values)

  ! The results twice likewise; the newest value line is judged.
  call cov_log(count, results(1), results(2), results(3))
  values = c_loc(results)
  call cov_arr_log(values, count)

  print '(a)', 'verdict of the library (also in sat.cov):'
  flush(6)
  call cov_check(count)
end program example
